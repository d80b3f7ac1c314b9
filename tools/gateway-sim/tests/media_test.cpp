/*
 * Checks the generated PNG, WAV and WebM data by parsing the bytes with small readers written
 * here, so the generator is not tested against its own code. For WebM, read_ebml decodes one
 * element, children lists the elements inside it, and child and uint_of pick out a field and its
 * number. Offsets are absolute positions in the string that was parsed, so an element is only
 * meaningful together with that string. No server is started.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "media.hpp"

namespace bw::gateway_sim {
namespace {

// Each byte passes through unsigned char because a plain char may be signed, and a value of 0x80
// or more would then fill the upper bits. Bytes 22 56 00 00 give 0x5622, which is 22050. The
// caller must make sure four bytes exist at this position.
uint32_t u32le(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

int u16le(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// PNG stores its numbers with the high byte first: 00 00 01 2C is 300.
uint32_t u32be(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The raw image takes 300 * (300 * 3 + 1) = 270300 bytes. A stored block holds at most 65535, so
// at least five are needed and the loop below has to cross block borders.
TEST(Media, PngCarriesAllPixelRowsInStoredBlocks) {
  // 300 x 300 needs more than one 64 KiB stored block.
  const int w = 300, h = 300;
  std::string png = gateway_sim::make_png(w, h, 42);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(u32be(png, 16), static_cast<uint32_t>(w));
  EXPECT_EQ(u32be(png, 20), static_cast<uint32_t>(h));

  // 8 signature bytes plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC.
  size_t at = 33;  // after IHDR
  ASSERT_EQ(png.substr(at + 4, 4), "IDAT");
  uint32_t idat_len = u32be(png, at);
  std::string z = png.substr(at + 8, idat_len);
  // Skips the two-byte zlib header in front of the first block.
  size_t pos = 2, raw = 0;
  bool last = false;
  // A block header takes five bytes: the flag byte, the length and its complement. The bound stops
  // the loop before reading a header that is cut off.
  while (!last && pos + 5 <= z.size()) {
    last = z[pos] & 1;
    uint32_t len = static_cast<unsigned char>(z[pos + 1]) | static_cast<unsigned char>(z[pos + 2]) << 8;
    uint32_t nlen = static_cast<unsigned char>(z[pos + 3]) | static_cast<unsigned char>(z[pos + 4]) << 8;
    // The second length is the first with all bits inverted, so a wrong offset is very likely to
    // show up here.
    ASSERT_EQ(len ^ 0xffff, nlen);
    raw += len;
    pos += 5 + len;
  }
  EXPECT_TRUE(last);
  // Every row carries one filter byte ahead of its three bytes per pixel.
  EXPECT_EQ(raw, static_cast<size_t>(h) * (w * 3 + 1));
  EXPECT_EQ(pos + 4, z.size());  // adler32 closes the stream
  // 12 covers the length, type and CRC around the IDAT data; the extra 4 skips the length of the
  // next chunk.
  EXPECT_EQ(png.substr(at + 12 + idat_len + 4, 4), "IEND");
}

TEST(Media, WavHeaderDescribesItsSamples) {
  std::string wav = gateway_sim::make_wav(1.5, 7);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, eight bytes together.
  EXPECT_EQ(u32le(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32le(wav, 24), 22050u);
  // 1.5 seconds make 33075 samples of two bytes, 66150 in all, and the 44 header bytes bring the
  // file to 66194.
  EXPECT_EQ(u32le(wav, 40), static_cast<uint32_t>(1.5 * 22050) * 2);
  EXPECT_EQ(wav.size(), 44 + u32le(wav, 40));
}

struct Ebml {
  uint32_t id = 0;
  size_t at = 0, payload = 0, size = 0;  // element start, payload start, payload size
};

// Reads the element at `at`; sizes must be known and fit in `s`.
Ebml read_ebml(const std::string& s, size_t at) {
  // at() throws when the position is past the end, so truncated data fails the test instead of
  // being read out of bounds.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s.at(i)); };
  Ebml e;
  e.at = at;
  // The position of the first set bit gives the length of the id, and that bit stays part of it.
  // 0x1A is 00011010 in binary, so the id has four bytes.
  int id_len = 1;
  while (id_len <= 4 && !(byte(at) & (0x80 >> (id_len - 1)))) ++id_len;
  for (int i = 0; i < id_len; ++i) e.id = e.id << 8 | byte(at + i);
  size_t pos = at + id_len;
  int size_len = 1;
  while (size_len <= 8 && !(byte(pos) & (0x80 >> (size_len - 1)))) ++size_len;
  // For sizes the marker bit is masked off: 0x84 means 4, and 0x40 0x02 means 2.
  uint64_t size = byte(pos) & (0xff >> size_len);
  for (int i = 1; i < size_len; ++i) size = size << 8 | byte(pos + i);
  e.payload = pos + size_len;
  e.size = size;
  if (e.payload + e.size > s.size()) throw std::out_of_range("element runs past the end");
  return e;
}

// Steps from the end of one element to the start of the next. The last one must end exactly where
// the parent does, so gaps and overruns are caught. Use it only on elements that contain other
// elements, since plain data would be misread as headers.
std::vector<Ebml> children(const std::string& s, const Ebml& parent) {
  std::vector<Ebml> out;
  for (size_t at = parent.payload; at < parent.payload + parent.size;) {
    out.push_back(read_ebml(s, at));
    at = out.back().payload + out.back().size;
  }
  EXPECT_EQ(out.empty() ? parent.payload : out.back().payload + out.back().size, parent.payload + parent.size);
  return out;
}

// Reads the payload high byte first at whatever length it has: 01 F4 gives 500, and an empty
// payload gives 0.
uint64_t uint_of(const std::string& s, const Ebml& e) {
  uint64_t v = 0;
  for (size_t i = 0; i < e.size; ++i) v = v << 8 | static_cast<unsigned char>(s[e.payload + i]);
  return v;
}

// Returns the first match, or null when there is none. The pointer leads into the list, so a
// temporary list may be used only within the same expression.
const Ebml* child(const std::vector<Ebml>& list, uint32_t id) {
  for (const auto& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

TEST(Media, PaddedWebmReachesItsSizeWithTheClipUnchanged) {
  std::string plain = gateway_sim::make_webm(64, 112, 20, 10, 3);
  Ebml plain_header = read_ebml(plain, 0);
  Ebml plain_segment = read_ebml(plain, plain_header.payload + plain_header.size);
  std::string clip = plain.substr(plain_segment.payload, plain_segment.size);
  // Covers targets below the plain size, which must change nothing, then 2 MiB and seven bytes
  // more, so that an uneven amount of padding is tried too.
  for (uint64_t target : {uint64_t{0}, uint64_t{100}, uint64_t{2} << 20, (uint64_t{2} << 20) + 7}) {
    std::string padded = gateway_sim::make_webm(64, 112, 20, 10, 3, target);
    if (target <= plain.size()) {
      EXPECT_EQ(padded, plain) << target;
      continue;
    }
    EXPECT_GE(padded.size(), target);
    // The result may overshoot the target by up to 15 bytes but must not fall short of it.
    EXPECT_LT(padded.size(), target + 16);
    // Parsed again because the segment's size field differs from the plain file, so only the
    // payloads can be compared.
    Ebml header = read_ebml(padded, 0);
    Ebml segment = read_ebml(padded, header.payload + header.size);
    ASSERT_EQ(segment.payload + segment.size, padded.size());
    // The clip's elements first, as they were (the seek head's positions still hold), then one
    // Void element to the end.
    EXPECT_EQ(padded.substr(segment.payload, clip.size()), clip);
    Ebml pad = read_ebml(padded, segment.payload + clip.size());
    EXPECT_EQ(pad.id, 0xECu);
    EXPECT_EQ(pad.payload + pad.size, padded.size());
  }
}

// Follows the indexes the way a player would: from the seek head and the cues to the elements they
// name, then through the clusters frame by frame.
TEST(Media, WebmHoldsEveryFrameAsVp8WithWorkingIndexes) {
  const int w = 62, h = 112, frames = 20, fps = 10;
  std::string webm = gateway_sim::make_webm(w, h, frames, fps, 3);
  ASSERT_EQ(webm.substr(0, 4), "\x1A\x45\xDF\xA3");
  Ebml header = read_ebml(webm, 0);
  auto header_fields = children(webm, header);
  const Ebml* doc_type = child(header_fields, 0x4282);
  ASSERT_NE(doc_type, nullptr);
  EXPECT_EQ(webm.substr(doc_type->payload, doc_type->size), "webm");

  Ebml segment = read_ebml(webm, header.payload + header.size);
  ASSERT_EQ(segment.id, 0x18538067u);
  EXPECT_EQ(segment.payload + segment.size, webm.size());
  auto top = children(webm, segment);

  // Every seek head entry and cue points at the element it names.
  const Ebml* seek_head = child(top, 0x114D9B74);
  ASSERT_NE(seek_head, nullptr);
  int seeks = 0;
  for (const auto& seek : children(webm, *seek_head)) {
    auto fields = children(webm, seek);
    const Ebml *id = child(fields, 0x53AB), *position = child(fields, 0x53AC);
    ASSERT_TRUE(id && position);
    // Positions count from the start of the segment's payload, not from the start of the file.
    EXPECT_EQ(read_ebml(webm, segment.payload + uint_of(webm, *position)).id, uint_of(webm, *id));
    ++seeks;
  }
  EXPECT_EQ(seeks, 3);  // info, tracks, cues

  const Ebml* tracks = child(top, 0x1654AE6B);
  ASSERT_NE(tracks, nullptr);
  auto track = children(webm, children(webm, *tracks).at(0));
  const Ebml *codec = child(track, 0x86), *video = child(track, 0xE0);
  ASSERT_TRUE(codec && video);
  EXPECT_EQ(webm.substr(codec->payload, codec->size), "V_VP8");
  auto dims = children(webm, *video);
  EXPECT_EQ(uint_of(webm, *child(dims, 0xB0)), static_cast<uint64_t>(w));
  EXPECT_EQ(uint_of(webm, *child(dims, 0xBA)), static_cast<uint64_t>(h));

  const Ebml* cues = child(top, 0x1C53BB6B);
  ASSERT_NE(cues, nullptr);
  for (const auto& point : children(webm, *cues)) {
    auto positions = children(webm, *child(children(webm, point), 0xB7));
    Ebml cluster = read_ebml(webm, segment.payload + uint_of(webm, *child(positions, 0xF1)));
    EXPECT_EQ(cluster.id, 0x1F43B675u);
    // The time in the cue must equal the time of the cluster it leads to, or seeking would land in
    // the wrong place.
    EXPECT_EQ(uint_of(webm, *child(children(webm, cluster), 0xE7)), uint_of(webm, *child(children(webm, point), 0xB3)));
  }

  // Frames in order, 100 ms apart; each cluster opens with a key frame whose VP8 header has the size.
  int blocks = 0, clusters = 0;
  for (const auto& cluster : top) {
    if (cluster.id != 0x1F43B675u) continue;
    ++clusters;
    auto parts = children(webm, cluster);
    uint64_t base = uint_of(webm, *child(parts, 0xE7));
    bool first = true;
    for (const auto& block : parts) {
      if (block.id != 0xA3) continue;
      ASSERT_EQ(static_cast<unsigned char>(webm[block.payload]), 0x81);  // track 1
      // The block time is a signed 16-bit offset from the cluster's time, stored high byte first.
      int16_t relative = static_cast<int16_t>(static_cast<unsigned char>(webm[block.payload + 1]) << 8 |
                                              static_cast<unsigned char>(webm[block.payload + 2]));
      // The counter runs on across clusters, so frame 7 at 10 fps must be at 700 ms wherever its
      // cluster starts.
      EXPECT_EQ(base + relative, static_cast<uint64_t>(blocks * 1000 / fps));
      bool key = static_cast<unsigned char>(webm[block.payload + 3]) & 0x80;
      // Four bytes precede the frame: the track number, two for the time and one for the flags.
      std::string frame = webm.substr(block.payload + 4, block.size - 4);
      // A key frame header fills ten bytes: a 3-byte tag, a 3-byte start code and two 2-byte
      // sizes. This keeps the reads below in range.
      ASSERT_GE(frame.size(), 10u);
      EXPECT_EQ(key, (frame[0] & 1) == 0);  // VP8: bit 0 clear marks a key frame
      if (first) {
        EXPECT_TRUE(key);
        EXPECT_EQ(frame.substr(3, 3), "\x9D\x01\x2A");
        // The low 14 bits hold the size; the upper two are a scaling hint.
        EXPECT_EQ(u16le(frame, 6) & 0x3fff, w);
        EXPECT_EQ(u16le(frame, 8) & 0x3fff, h);
      }
      first = false;
      ++blocks;
    }
  }
  EXPECT_EQ(blocks, frames);
  EXPECT_GE(clusters, 1);
}

TEST(Media, FitWithinKeepsAspectAndEvenSizes) {
  struct Case {
    int w, h, box, want_w, want_h;
  };
  // 768 * 256 / 1344 is 146.3 and becomes 146, while 720 * 112 / 1280 is 63 and goes down to the
  // even 62. An image that already fits is not enlarged. For 5000 x 10 the height would shrink
  // below one pixel, so a minimum of 16 applies at the cost of the aspect ratio.
  const Case cases[] = {{1344, 768, 256, 256, 146},
                        {720, 1280, 112, 62, 112},
                        {100, 50, 256, 100, 50},
                        {5000, 10, 256, 256, 16}};
  for (const auto& c : cases) {
    // fit_within changes its arguments in place, so it gets copies and the case keeps its input
    // for the failure message.
    int w = c.w, h = c.h;
    gateway_sim::fit_within(w, h, c.box);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace bw::gateway_sim
