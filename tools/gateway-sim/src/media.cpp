/*
 * Builds PNG, WAV and WebM files as byte strings from a seed. The picture and the clip draw the
 * same Scene, the first at phase 0 and the second over a whole turn, while the tune takes its
 * notes from the same number generator. Small helpers write the container bytes, and libvpx
 * compresses the video. For WebM the frames are encoded first, then grouped into clusters, and the
 * offsets are worked out before the segment is joined.
 */
#include "media.hpp"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bw::gateway_sim {

namespace {

// Colours stay doubles on a 0 to 255 scale, so blends keep their fractions until channel() cuts
// them to bytes.
struct Rgb {
  double r, g, b;
};

void put_u16le(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32le(std::string& out, uint32_t v) {
  put_u16le(out, v & 0xffff);
  put_u16le(out, v >> 16);
}

void put_u32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// `from` lets png_chunk checksum the tail of its output buffer without copying it.
uint32_t crc32(const std::string& data, size_t from = 0) {
  // The table is built once, on the first call, with the bit-reflected polynomial that PNG uses.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = from; i < data.size(); ++i) c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Reducing after every byte keeps both sums below 65521, so each fits its 16-bit half of the
// result.
uint32_t adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// zlib stream made of uncompressed deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out;
  // These two bytes are the zlib header; read as one big-endian number, 30721, they are a multiple
  // of 31, as the format demands.
  out.push_back(0x78);
  out.push_back(0x01);
  size_t pos = 0;
  // The test comes last so that empty input still yields one final block of length 0. An input of
  // 150000 bytes gives blocks of 65535, 65535 and 18930.
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    // The lowest bit marks the final block and zero type bits mean "stored"; the length follows,
    // then its complement as a check.
    out.push_back(last ? 1 : 0);
    put_u16le(out, static_cast<uint32_t>(n));
    put_u16le(out, static_cast<uint32_t>(~n & 0xffff));
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  put_u32be(out, adler32(raw));
  return out;
}

// The length counts only the data, but the CRC also covers the type, so `start` is taken between
// the two. `type` must hold at least four characters.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32be(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out += data;
  put_u32be(out, crc32(out, start));
}

// One SplitMix64 step: the state moves on by a constant and a scrambled copy is returned, so a
// seed of 0 works as well as another.
uint64_t mix(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Rgb palette_colour(uint64_t& state) {
  // A saturated hue with moderate brightness.
  double hue = static_cast<double>(mix(state) % 360);
  // Hue 90 gives x = 0.75 * (1 - 0.5) = 0.375 and takes the second branch, {x, c, 0}; with m added
  // and scaled that is about (134, 230, 38).
  double c = 0.75, x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2) - 1)), m = 0.15;
  Rgb rgb{0, 0, 0};
  if (hue < 60)
    rgb = {c, x, 0};
  else if (hue < 120)
    rgb = {x, c, 0};
  else if (hue < 180)
    rgb = {0, c, x};
  else if (hue < 240)
    rgb = {0, x, c};
  else if (hue < 300)
    rgb = {x, 0, c};
  else
    rgb = {c, 0, x};
  return {(rgb.r + m) * 255, (rgb.g + m) * 255, (rgb.b + m) * 255};
}

Rgb lerp(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Clamping comes first because converting a double outside the byte range is undefined. The
// fraction is dropped, so 254.9 becomes 254.
unsigned char channel(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); }

// A simple landscape: sky gradient, a sun that moves with `phase` (0..1), and rolling hills.
class Scene {
 public:
  // The order of the draws is part of the result: adding or moving one changes what a given seed
  // looks like.
  Scene(int width, int height, uint64_t seed) : w_(width), h_(height) {
    uint64_t state = seed;
    top_ = palette_colour(state);
    bottom_ = palette_colour(state);
    hills_ = palette_colour(state);
    hills_ = {hills_.r * 0.45, hills_.g * 0.45, hills_.b * 0.45};
    // The sun's centre lies 0.20 to 0.79 across, and the hill line gets 2 to 5 half-waves.
    sun_x_ = 0.2 + static_cast<double>(mix(state) % 60) / 100.0;
    waves_ = 2.0 + static_cast<double>(mix(state) % 4);
  }

  // Paints back to front, so the hills cover a low sun. `phase` enters only through sines and
  // cosines of a full turn, so phase 1 would match phase 0. The max() calls avoid dividing by zero
  // when a side is one pixel.
  Rgb pixel(int x, int y, double phase) const {
    double u = static_cast<double>(x) / std::max(1, w_ - 1);
    double v = static_cast<double>(y) / std::max(1, h_ - 1);
    Rgb c = lerp(top_, bottom_, v);
    double sx = sun_x_ + 0.25 * std::sin(phase * 2 * M_PI), sy = 0.32 - 0.08 * std::cos(phase * 2 * M_PI);
    // Distances are in pixels, not fractions of each side, so the sun stays round when the image
    // is not square.
    double dx = (u - sx) * w_, dy = (v - sy) * h_;
    double radius = 0.12 * std::min(w_, h_);
    double d = std::sqrt(dx * dx + dy * dy);
    // Inside the radius the sun nearly replaces the sky; the halo then fades from 0.25 at the edge
    // to 0 at 1.6 radii, for example 0.125 at 1.3.
    if (d < radius)
      c = lerp(c, Rgb{255, 244, 214}, 0.9);
    else if (d < radius * 1.6)
      c = lerp(c, Rgb{255, 244, 214}, 0.25 * (1.6 - d / radius) / 0.6);
    // v grows downwards, so the ridge moves between 0.60 and 0.76 of the height and everything
    // below it is hill.
    double ridge = 0.68 + 0.08 * std::sin(u * waves_ * M_PI + phase * 2 * M_PI);
    if (v > ridge) c = lerp(hills_, bottom_, std::clamp((1 - v) * 1.5, 0.0, 0.5));
    return c;
  }

 private:
  int w_, h_;
  Rgb top_{}, bottom_{}, hills_{};
  double sun_x_ = 0.5, waves_ = 3;
};

// EBML (Matroska/WebM) writing. IDs carry their own length marker; sizes use the shortest form.
void ebml_id(std::string& out, uint32_t id) {
  // Because the marker is part of the id, its value alone gives the length: 0xA3 takes one byte,
  // 0x4286 two, 0x2AD7B1 three.
  int bytes = id > 0xffffff ? 4 : id > 0xffff ? 3 : id > 0xff ? 2 : 1;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
}

void ebml_size(std::string& out, uint64_t size) {
  int len = 1;
  while (len < 8 && size >= (1ull << (7 * len)) - 1) ++len;  // all ones means "unknown"
  // The bit above the 7 * len value bits tells a reader the length. Size 126 becomes FE, while 127
  // would be all ones in one byte and so becomes 40 7F.
  uint64_t coded = size | (1ull << (7 * len));
  for (int i = len - 1; i >= 0; --i) out.push_back(static_cast<char>((coded >> (8 * i)) & 0xff));
}

// The size precedes the payload, so nested elements are built from the inside out.
std::string element(uint32_t id, const std::string& payload) {
  std::string out;
  ebml_id(out, id);
  ebml_size(out, payload.size());
  return out + payload;
}

// `width` 0 picks the fewest bytes; a fixed width keeps an element's size independent of its value.
std::string uint_element(uint32_t id, uint64_t value, int width = 0) {
  // Zero still takes one byte. A fixed `width` must be large enough for the value, since higher
  // bytes are dropped.
  int n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  if (width > 0) n = width;
  std::string payload;
  for (int i = n - 1; i >= 0; --i) payload.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return element(id, payload);
}

// Shifting the bit pattern gives big-endian order whatever the host's byte order.
std::string float_element(uint32_t id, double value) {
  auto bits = std::bit_cast<uint64_t>(value);
  std::string payload;
  for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<char>((bits >> shift) & 0xff));
  return element(id, payload);
}

// `pts` counts frames, not milliseconds; make_webm converts it.
struct Vp8Frame {
  std::string data;
  bool key = false;
  int64_t pts = 0;
};

// Encodes `frames` frames of the scene (one full turn of its motion) as VP8, one packet per frame.
std::vector<Vp8Frame> encode_vp8(int width, int height, int frames, int fps, uint64_t seed) {
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
    throw std::runtime_error("VP8 encoder unavailable");
  cfg.g_w = static_cast<unsigned>(width);
  cfg.g_h = static_cast<unsigned>(height);
  // One tick is one frame, which lets the loop index serve as the timestamp.
  cfg.g_timebase = {1, fps};
  cfg.g_threads = 1;
  cfg.g_lag_in_frames = 0;  // no hidden alternate reference frames: every packet is a shown frame
  cfg.rc_end_usage = VPX_VBR;
  cfg.rc_target_bitrate = 96;  // kbit/s
  cfg.kf_mode = VPX_KF_AUTO;
  cfg.kf_max_dist = static_cast<unsigned>(fps);  // a key frame at least every second

  vpx_codec_ctx_t codec;
  if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
    throw std::runtime_error("cannot start the VP8 encoder");
  // Each guard is made only after its resource exists, so a later throw releases exactly what was
  // acquired.
  std::unique_ptr<vpx_codec_ctx_t, vpx_codec_err_t (*)(vpx_codec_ctx_t*)> codec_guard(&codec, vpx_codec_destroy);
  vpx_image_t image;
  if (!vpx_img_alloc(&image, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 16)) throw std::runtime_error("out of memory");
  std::unique_ptr<vpx_image_t, void (*)(vpx_image_t*)> image_guard(&image, vpx_img_free);

  std::vector<Vp8Frame> out;
  // Packets are copied because libvpx may reuse their memory at the next encode call; packets of
  // other kinds are skipped.
  auto drain = [&] {
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      out.push_back({std::string(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz),
                     (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0, pkt->data.frame.pts});
    }
  };

  Scene scene(width, height, seed);
  std::vector<Rgb> rgb(static_cast<size_t>(width) * height);
  // Rounding up gives an odd last column or row its own chroma sample: width 17 needs 9.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int f = 0; f < frames; ++f) {
    // The phase stops one step short of 1, so a looping clip does not show its first picture
    // twice; with 8 frames the last is at 7/8.
    double phase = static_cast<double>(f) / frames;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) rgb[static_cast<size_t>(y) * width + x] = scene.pixel(x, y, phase);
    // BT.601 studio range, chroma averaged over each 2 x 2 block.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgb& c = rgb[static_cast<size_t>(y) * width + x];
        // Rows are addressed by stride, which can exceed the width. White gives 16 + 0.859 * 255,
        // which is cut to 235.
        image.planes[VPX_PLANE_Y][y * image.stride[VPX_PLANE_Y] + x] =
            channel(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
      }
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        Rgb sum{0, 0, 0};
        int n = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            int px = 2 * x + dx, py = 2 * y + dy;
            // Blocks at an odd edge hold fewer pixels, so the average divides by `n`. It is never
            // 0, as the block's first pixel is always inside.
            if (px >= width || py >= height) continue;
            const Rgb& c = rgb[static_cast<size_t>(py) * width + px];
            sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
            ++n;
          }
        Rgb c{sum.r / n, sum.g / n, sum.b / n};
        // The weights in each chroma formula sum to 0, so greys land on the neutral 128.
        image.planes[VPX_PLANE_U][y * image.stride[VPX_PLANE_U] + x] =
            channel(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
        image.planes[VPX_PLANE_V][y * image.stride[VPX_PLANE_V] + x] =
            channel(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
      }
    if (vpx_codec_encode(&codec, &image, f, 1, 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
      throw std::runtime_error(std::string("VP8 encoding failed: ") + vpx_codec_error(&codec));
    drain();
  }
  // A null image tells the encoder that the input has ended; the last drain collects anything it
  // still held.
  if (vpx_codec_encode(&codec, nullptr, -1, 1, 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
    throw std::runtime_error(std::string("VP8 encoding failed: ") + vpx_codec_error(&codec));
  drain();
  return out;
}

}  // namespace

// Reading the text as unsigned char keeps bytes above 0x7f from being sign-extended into the hash.
// Empty text returns the starting value.
uint64_t seed_from_text(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void fit_within(int& width, int& height, int longest) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The scale is capped at 1, so small sizes are not enlarged. 2000 x 1000 with `longest` 500
  // becomes 500 x 250, while 1000 x 10 becomes 500 x 16: the minimum wins over the aspect ratio,
  // and over a `longest` below 16.
  double scale = std::min(1.0, static_cast<double>(longest) / std::max(width, height));
  width = std::max(16, static_cast<int>(width * scale) / 2 * 2);
  height = std::max(16, static_cast<int>(height * scale) / 2 * 2);
}

std::string make_png(int width, int height, uint64_t seed) {
  Scene scene(width, height, seed);
  std::string raw;
  // Each row needs three bytes per pixel plus its leading filter byte.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < width; ++x) {
      Rgb c = scene.pixel(x, y, 0.0);
      raw.push_back(static_cast<char>(channel(c.r)));
      raw.push_back(static_cast<char>(channel(c.g)));
      raw.push_back(static_cast<char>(channel(c.b)));
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32be(ihdr, static_cast<uint32_t>(width));
  put_u32be(ihdr, static_cast<uint32_t>(height));
  // The explicit length is needed because the text contains zero bytes, which would otherwise end
  // it.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit, truecolour, deflate, no filter, no interlace
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", zlib_stored(raw));
  png_chunk(png, "IEND", "");
  return png;
}

std::string make_wav(double seconds, uint64_t seed) {
  const uint32_t rate = 22050;
  // Anything shorter than 0.1 seconds, negative values included, is raised to that.
  const uint32_t samples = static_cast<uint32_t>(std::max(0.1, seconds) * rate);
  // A short pentatonic tune, one note per quarter second.
  static const double scale[] = {261.63, 293.66, 329.63, 392.00, 440.00, 523.25};
  uint64_t state = seed;
  const uint32_t note_len = rate / 4;
  // Rounding up gives a partial last note its own slot: one second is 22050 samples, notes last
  // 5512, so a fifth entry serves the final two samples.
  std::vector<double> notes((samples + note_len - 1) / note_len);
  for (auto& n : notes) n = scale[mix(state) % 6];

  std::string data;
  data.reserve(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    double f = notes[i / note_len];
    double t = static_cast<double>(i) / rate;
    double within = static_cast<double>(i % note_len) / note_len;
    // The volume rises over the first twentieth of a note and falls to nearly 0 at its end, so
    // notes join without clicks.
    double envelope = std::min(1.0, within * 20) * (1 - within) * (1 - within);
    double v = 0.3 * envelope * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t));
    // Going through int16_t first keeps the two's complement bits of negative samples.
    put_u16le(data, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767)));
  }

  std::string wav = "RIFF";
  // The size excludes the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the data
  // header make 36.
  put_u32le(wav, static_cast<uint32_t>(36 + data.size()));
  wav += "WAVEfmt ";
  put_u32le(wav, 16);
  put_u16le(wav, 1);  // PCM
  put_u16le(wav, 1);  // mono
  put_u32le(wav, rate);
  put_u32le(wav, rate * 2);  // byte rate
  put_u16le(wav, 2);         // block align
  put_u16le(wav, 16);        // bits per sample
  wav += "data";
  put_u32le(wav, static_cast<uint32_t>(data.size()));
  wav += data;
  return wav;
}

// `fps` must be positive, since times and the frame duration are divided by it.
std::string make_webm(int width, int height, int frames, int fps, uint64_t seed, uint64_t min_bytes) {
  std::vector<Vp8Frame> encoded = encode_vp8(width, height, frames, fps, seed);
  // Milliseconds are cut, not rounded: frame 5 at 30 fps is at 166.
  auto time_ms = [fps](int64_t pts) { return static_cast<uint64_t>(pts * 1000 / fps); };

  std::string info = uint_element(0x2AD7B1, 1000000);  // timecodes in milliseconds
  info += float_element(0x4489, static_cast<double>(frames) * 1000.0 / fps);
  info += element(0x4D80, "brushwell-gateway-sim");
  info += element(0x5741, "brushwell-gateway-sim");
  info = element(0x1549A966, info);

  std::string video =
      uint_element(0xB0, static_cast<uint64_t>(width)) + uint_element(0xBA, static_cast<uint64_t>(height));
  std::string track = uint_element(0xD7, 1);                                    // track number
  track += uint_element(0x73C5, 1);                                             // track UID
  track += uint_element(0x83, 1);                                               // video
  track += uint_element(0x9C, 0);                                               // no lacing
  track += uint_element(0x23E383, 1000000000ull / static_cast<uint64_t>(fps));  // frame duration, ns
  track += element(0x86, "V_VP8");
  track += element(0xE0, video);
  std::string tracks = element(0x1654AE6B, element(0xAE, track));

  // A cluster starts at every key frame, so each cue points at a cluster that can be decoded on its own.
  std::vector<std::string> clusters;
  std::vector<uint64_t> cluster_times;
  std::string blocks;
  // A time is pushed when a cluster opens and its bytes when it closes, so one extra time means a
  // cluster is open. That makes the call before the first frame, or with no frames at all, do
  // nothing.
  auto close_cluster = [&] {
    if (cluster_times.size() > clusters.size()) {
      clusters.push_back(element(0x1F43B675, uint_element(0xE7, cluster_times.back()) + blocks));
      blocks.clear();
    }
  };
  for (const Vp8Frame& f : encoded) {
    if (f.key || cluster_times.empty()) {
      close_cluster();
      cluster_times.push_back(time_ms(f.pts));
    }
    std::string block;
    block.push_back(static_cast<char>(0x81));  // track 1
    // A block stores its time as a signed 16-bit offset from its cluster; the key frame limit of
    // `fps` frames keeps it within about a second.
    auto relative = static_cast<uint16_t>(static_cast<int16_t>(time_ms(f.pts) - cluster_times.back()));
    block.push_back(static_cast<char>(relative >> 8));
    block.push_back(static_cast<char>(relative & 0xff));
    block.push_back(static_cast<char>(f.key ? 0x80 : 0x00));
    block += f.data;
    blocks += element(0xA3, block);
  }
  close_cluster();

  // Positions are relative to the start of the segment's payload; the seek head's width is fixed.
  auto seek_head = [](uint64_t info_at, uint64_t tracks_at, uint64_t cues_at) {
    auto seek = [](uint32_t id, uint64_t at) {
      std::string id_bytes;
      ebml_id(id_bytes, id);
      return element(0x4DBB, element(0x53AB, id_bytes) + uint_element(0x53AC, at, 8));
    };
    return element(0x114D9B74, seek(0x1549A966, info_at) + seek(0x1654AE6B, tracks_at) + seek(0x1C53BB6B, cues_at));
  };
  // The seek head comes first and holds offsets that depend on its own length, so it is measured
  // with zeros before the real values are known.
  uint64_t info_at = seek_head(0, 0, 0).size();
  uint64_t tracks_at = info_at + info.size();
  uint64_t at = tracks_at + tracks.size();
  std::string cue_points, body;
  // `at` is where the current cluster will start; after the loop it is where the cues start.
  for (size_t i = 0; i < clusters.size(); ++i) {
    std::string position = uint_element(0xF7, 1) + uint_element(0xF1, at);
    cue_points += element(0xBB, uint_element(0xB3, cluster_times[i]) + element(0xB7, position));
    body += clusters[i];
    at += clusters[i].size();
  }
  // The parts must be joined in the order in which the offsets were added up.
  std::string segment = seek_head(info_at, tracks_at, at) + info + tracks + body + element(0x1C53BB6B, cue_points);

  std::string header = uint_element(0x4286, 1);  // EBML version
  header += uint_element(0x42F7, 1);             // read version
  header += uint_element(0x42F2, 4);             // longest ID
  header += uint_element(0x42F3, 8);             // longest size
  header += element(0x4282, "webm");
  header += uint_element(0x4287, 2);  // doc type version (SimpleBlock)
  header += uint_element(0x4285, 2);
  std::string file = element(0x1A45DFA3, header) + element(0x18538067, segment);
  if (file.size() < min_bytes) {
    // The Void element's own id and size take a few bytes, and the segment's size may grow by
    // some too: aim at the target and add what is still missing.
    uint64_t missing = min_bytes - file.size();
    // Each round starts again from `segment`, so only one Void is ever added. It goes last, which
    // leaves the stored offsets valid.
    for (;;) {
      file = element(0x1A45DFA3, header) + element(0x18538067, segment + element(0xEC, std::string(missing, '\0')));
      if (file.size() >= min_bytes) break;
      missing += min_bytes - file.size();
    }
  }
  return file;
}

}  // namespace bw::gateway_sim
