#include "media.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace gwsim {
namespace {

struct Rgb {
  double r, g, b;
};

void put_u16le(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32le(std::string &out, uint32_t v) {
  put_u16le(out, v & 0xffff);
  put_u16le(out, v >> 16);
}

void put_u32be(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void set_u32le(std::string &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t crc32(const std::string &data, size_t from = 0) {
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

uint32_t adler32(const std::string &data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// zlib stream made of uncompressed deflate blocks.
std::string zlib_stored(const std::string &raw) {
  std::string out;
  out.push_back(0x78);
  out.push_back(0x01);
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    out.push_back(last ? 1 : 0);
    put_u16le(out, static_cast<uint32_t>(n));
    put_u16le(out, static_cast<uint32_t>(~n & 0xffff));
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  put_u32be(out, adler32(raw));
  return out;
}

void png_chunk(std::string &out, const char *type, const std::string &data) {
  put_u32be(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out += data;
  put_u32be(out, crc32(out, start));
}

uint64_t mix(uint64_t &state) {
  state += 0x9e3779b97f4a7c15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Rgb palette_colour(uint64_t &state) {
  // A saturated hue with moderate brightness.
  double hue = static_cast<double>(mix(state) % 360);
  double c = 0.75, x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2) - 1)), m = 0.15;
  Rgb rgb{0, 0, 0};
  if (hue < 60) rgb = {c, x, 0};
  else if (hue < 120) rgb = {x, c, 0};
  else if (hue < 180) rgb = {0, c, x};
  else if (hue < 240) rgb = {0, x, c};
  else if (hue < 300) rgb = {x, 0, c};
  else rgb = {c, 0, x};
  return {(rgb.r + m) * 255, (rgb.g + m) * 255, (rgb.b + m) * 255};
}

Rgb lerp(const Rgb &a, const Rgb &b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

unsigned char channel(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); }

// A simple landscape: sky gradient, a sun that moves with `phase` (0..1), and rolling hills.
class Scene {
 public:
  Scene(int width, int height, uint64_t seed) : w_(width), h_(height) {
    uint64_t state = seed;
    top_ = palette_colour(state);
    bottom_ = palette_colour(state);
    hills_ = palette_colour(state);
    hills_ = {hills_.r * 0.45, hills_.g * 0.45, hills_.b * 0.45};
    sun_x_ = 0.2 + static_cast<double>(mix(state) % 60) / 100.0;
    waves_ = 2.0 + static_cast<double>(mix(state) % 4);
  }

  Rgb pixel(int x, int y, double phase) const {
    double u = static_cast<double>(x) / std::max(1, w_ - 1);
    double v = static_cast<double>(y) / std::max(1, h_ - 1);
    Rgb c = lerp(top_, bottom_, v);
    double sx = sun_x_ + 0.25 * std::sin(phase * 2 * M_PI), sy = 0.32 - 0.08 * std::cos(phase * 2 * M_PI);
    double dx = (u - sx) * w_, dy = (v - sy) * h_;
    double radius = 0.12 * std::min(w_, h_);
    double d = std::sqrt(dx * dx + dy * dy);
    if (d < radius) c = lerp(c, Rgb{255, 244, 214}, 0.9);
    else if (d < radius * 1.6) c = lerp(c, Rgb{255, 244, 214}, 0.25 * (1.6 - d / radius) / 0.6);
    double ridge = 0.68 + 0.08 * std::sin(u * waves_ * M_PI + phase * 2 * M_PI);
    if (v > ridge) c = lerp(hills_, bottom_, std::clamp((1 - v) * 1.5, 0.0, 0.5));
    return c;
  }

 private:
  int w_, h_;
  Rgb top_{}, bottom_{}, hills_{};
  double sun_x_ = 0.5, waves_ = 3;
};

}  // namespace

uint64_t seed_from_text(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void fit_within(int &width, int &height, int longest) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  double scale = std::min(1.0, static_cast<double>(longest) / std::max(width, height));
  width = std::max(16, static_cast<int>(width * scale) / 2 * 2);
  height = std::max(16, static_cast<int>(height * scale) / 2 * 2);
}

std::string make_png(int width, int height, uint64_t seed) {
  Scene scene(width, height, seed);
  std::string raw;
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
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit, truecolour, deflate, no filter, no interlace
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", zlib_stored(raw));
  png_chunk(png, "IEND", "");
  return png;
}

std::string make_wav(double seconds, uint64_t seed) {
  const uint32_t rate = 22050;
  const uint32_t samples = static_cast<uint32_t>(std::max(0.1, seconds) * rate);
  // A short pentatonic tune, one note per quarter second.
  static const double scale[] = {261.63, 293.66, 329.63, 392.00, 440.00, 523.25};
  uint64_t state = seed;
  const uint32_t note_len = rate / 4;
  std::vector<double> notes((samples + note_len - 1) / note_len);
  for (auto &n : notes) n = scale[mix(state) % 6];

  std::string data;
  data.reserve(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    double f = notes[i / note_len];
    double t = static_cast<double>(i) / rate;
    double within = static_cast<double>(i % note_len) / note_len;
    double envelope = std::min(1.0, within * 20) * (1 - within) * (1 - within);
    double v = 0.3 * envelope * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t));
    put_u16le(data, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767)));
  }

  std::string wav = "RIFF";
  put_u32le(wav, static_cast<uint32_t>(36 + data.size()));
  wav += "WAVEfmt ";
  put_u32le(wav, 16);
  put_u16le(wav, 1);          // PCM
  put_u16le(wav, 1);          // mono
  put_u32le(wav, rate);
  put_u32le(wav, rate * 2);   // byte rate
  put_u16le(wav, 2);          // block align
  put_u16le(wav, 16);         // bits per sample
  wav += "data";
  put_u32le(wav, static_cast<uint32_t>(data.size()));
  wav += data;
  return wav;
}

std::string make_avi(int width, int height, int frames, int fps, uint64_t seed) {
  Scene scene(width, height, seed);
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t frame_size = stride * static_cast<uint32_t>(height);

  std::string avi = "RIFF";
  put_u32le(avi, 0);  // patched at the end
  avi += "AVI ";

  // hdrl: main header + one video stream.
  avi += "LIST";
  size_t hdrl_size_at = avi.size();
  put_u32le(avi, 0);
  avi += "hdrl";
  avi += "avih";
  put_u32le(avi, 56);
  put_u32le(avi, 1000000u / static_cast<uint32_t>(fps));  // microseconds per frame
  put_u32le(avi, frame_size * static_cast<uint32_t>(fps));
  put_u32le(avi, 0);         // padding granularity
  put_u32le(avi, 0x10);      // AVIF_HASINDEX
  put_u32le(avi, static_cast<uint32_t>(frames));
  put_u32le(avi, 0);         // initial frames
  put_u32le(avi, 1);         // streams
  put_u32le(avi, frame_size);
  put_u32le(avi, static_cast<uint32_t>(width));
  put_u32le(avi, static_cast<uint32_t>(height));
  for (int i = 0; i < 4; ++i) put_u32le(avi, 0);

  avi += "LIST";
  size_t strl_size_at = avi.size();
  put_u32le(avi, 0);
  avi += "strl";
  avi += "strh";
  put_u32le(avi, 56);
  avi += "vids";
  avi += "DIB ";
  put_u32le(avi, 0);                               // flags
  put_u16le(avi, 0);                               // priority
  put_u16le(avi, 0);                               // language
  put_u32le(avi, 0);                               // initial frames
  put_u32le(avi, 1);                               // scale
  put_u32le(avi, static_cast<uint32_t>(fps));      // rate
  put_u32le(avi, 0);                               // start
  put_u32le(avi, static_cast<uint32_t>(frames));   // length
  put_u32le(avi, frame_size);                      // suggested buffer
  put_u32le(avi, 0xffffffffu);                     // quality: default
  put_u32le(avi, 0);                               // sample size
  put_u16le(avi, 0);
  put_u16le(avi, 0);
  put_u16le(avi, static_cast<uint32_t>(width));
  put_u16le(avi, static_cast<uint32_t>(height));
  avi += "strf";
  put_u32le(avi, 40);  // BITMAPINFOHEADER
  put_u32le(avi, 40);
  put_u32le(avi, static_cast<uint32_t>(width));
  put_u32le(avi, static_cast<uint32_t>(height));  // positive: rows bottom-up
  put_u16le(avi, 1);
  put_u16le(avi, 24);
  put_u32le(avi, 0);  // BI_RGB
  put_u32le(avi, frame_size);
  for (int i = 0; i < 4; ++i) put_u32le(avi, 0);
  set_u32le(avi, strl_size_at, static_cast<uint32_t>(avi.size() - strl_size_at - 4));
  set_u32le(avi, hdrl_size_at, static_cast<uint32_t>(avi.size() - hdrl_size_at - 4));

  // movi: one uncompressed frame per chunk.
  avi += "LIST";
  size_t movi_size_at = avi.size();
  put_u32le(avi, 0);
  size_t movi_start = avi.size();
  avi += "movi";
  std::vector<uint32_t> offsets;
  std::string frame(frame_size, '\0');
  for (int f = 0; f < frames; ++f) {
    double phase = static_cast<double>(f) / frames;
    for (int y = 0; y < height; ++y) {
      size_t row = static_cast<size_t>(height - 1 - y) * stride;  // bottom-up
      for (int x = 0; x < width; ++x) {
        Rgb c = scene.pixel(x, y, phase);
        frame[row + x * 3] = static_cast<char>(channel(c.b));
        frame[row + x * 3 + 1] = static_cast<char>(channel(c.g));
        frame[row + x * 3 + 2] = static_cast<char>(channel(c.r));
      }
    }
    offsets.push_back(static_cast<uint32_t>(avi.size() - movi_start));
    avi += "00db";
    put_u32le(avi, frame_size);
    avi += frame;
  }
  set_u32le(avi, movi_size_at, static_cast<uint32_t>(avi.size() - movi_size_at - 4));

  avi += "idx1";
  put_u32le(avi, static_cast<uint32_t>(offsets.size() * 16));
  for (uint32_t offset : offsets) {
    avi += "00db";
    put_u32le(avi, 0x10);  // AVIIF_KEYFRAME
    put_u32le(avi, offset);
    put_u32le(avi, frame_size);
  }
  set_u32le(avi, 4, static_cast<uint32_t>(avi.size() - 8));
  return avi;
}

}  // namespace gwsim
