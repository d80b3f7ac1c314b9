#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gwsim {

// Small, real media files made from scratch for task results. `seed` varies colours and tunes.

// 24-bit RGB PNG (stored deflate blocks, no compression library needed).
std::string make_png(int width, int height, uint64_t seed);

// 16-bit mono PCM WAV at 22050 Hz.
std::string make_wav(double seconds, uint64_t seed);

// Uncompressed 24-bit RGB AVI (one video stream, key-frame index), playable by common players.
std::string make_avi(int width, int height, int frames, int fps, uint64_t seed);

// Stable 64-bit seed from text (FNV-1a).
uint64_t seed_from_text(std::string_view text);

// Fits width x height into a box of `longest` pixels, keeping the aspect ratio; results are even
// and at least 16.
void fit_within(int &width, int &height, int longest);

}  // namespace gwsim
