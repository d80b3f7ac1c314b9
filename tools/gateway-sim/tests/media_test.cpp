#include "media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

uint32_t u32le(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

uint32_t u32be(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST(Media, PngCarriesAllPixelRowsInStoredBlocks) {
  // 300 x 300 needs more than one 64 KiB stored block.
  const int w = 300, h = 300;
  std::string png = gwsim::make_png(w, h, 42);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(u32be(png, 16), static_cast<uint32_t>(w));
  EXPECT_EQ(u32be(png, 20), static_cast<uint32_t>(h));

  size_t at = 33;  // after IHDR
  ASSERT_EQ(png.substr(at + 4, 4), "IDAT");
  uint32_t idat_len = u32be(png, at);
  std::string z = png.substr(at + 8, idat_len);
  size_t pos = 2, raw = 0;
  bool last = false;
  while (!last && pos + 5 <= z.size()) {
    last = z[pos] & 1;
    uint32_t len = static_cast<unsigned char>(z[pos + 1]) | static_cast<unsigned char>(z[pos + 2]) << 8;
    uint32_t nlen = static_cast<unsigned char>(z[pos + 3]) | static_cast<unsigned char>(z[pos + 4]) << 8;
    ASSERT_EQ(len ^ 0xffff, nlen);
    raw += len;
    pos += 5 + len;
  }
  EXPECT_TRUE(last);
  EXPECT_EQ(raw, static_cast<size_t>(h) * (w * 3 + 1));
  EXPECT_EQ(pos + 4, z.size());  // adler32 closes the stream
  EXPECT_EQ(png.substr(at + 12 + idat_len + 4, 4), "IEND");
}

TEST(Media, WavHeaderDescribesItsSamples) {
  std::string wav = gwsim::make_wav(1.5, 7);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32le(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32le(wav, 24), 22050u);
  EXPECT_EQ(u32le(wav, 40), static_cast<uint32_t>(1.5 * 22050) * 2);
  EXPECT_EQ(wav.size(), 44 + u32le(wav, 40));
}

TEST(Media, AviHoldsEveryFrameAndAnIndex) {
  const int w = 30, h = 20, frames = 5;  // 30 * 3 = 90 bytes per row, padded to 92
  std::string avi = gwsim::make_avi(w, h, frames, 10, 3);
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  EXPECT_EQ(avi.substr(8, 4), "AVI ");
  EXPECT_EQ(u32le(avi, 4), avi.size() - 8);
  auto movi = avi.find("movi");
  auto idx = avi.rfind("idx1");
  ASSERT_NE(movi, std::string::npos);
  ASSERT_NE(idx, std::string::npos);
  EXPECT_EQ(u32le(avi, movi - 4), idx - movi);  // the movi list ends where the index starts
  EXPECT_EQ(u32le(avi, idx + 4), static_cast<uint32_t>(frames * 16));
  for (int f = 0; f < frames; ++f) {
    uint32_t offset = u32le(avi, idx + 8 + f * 16 + 8);
    EXPECT_EQ(avi.substr(movi + offset, 4), "00db");
    EXPECT_EQ(u32le(avi, movi + offset + 4), 92u * h);
  }
}

TEST(Media, FitWithinKeepsAspectAndEvenSizes) {
  struct Case {
    int w, h, box, want_w, want_h;
  };
  const Case cases[] = {{1344, 768, 256, 256, 146}, {720, 1280, 112, 62, 112}, {100, 50, 256, 100, 50},
                        {5000, 10, 256, 256, 16}};
  for (const auto &c : cases) {
    int w = c.w, h = c.h;
    gwsim::fit_within(w, h, c.box);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

}  // namespace
