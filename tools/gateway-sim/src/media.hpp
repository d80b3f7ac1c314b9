#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::gateway_sim {

// Small, real media files made from scratch for task results. `seed` varies colours and tunes.

// 24-bit RGB PNG (stored deflate blocks, no compression library needed).
std::string make_png(int width, int height, uint64_t seed);

// 16-bit mono PCM WAV at 22050 Hz.
std::string make_wav(double seconds, uint64_t seed);

// WebM clip (one VP8 track, a cluster and a cue per key frame, a seek head), `frames` frames at
// `fps`; the scene's motion makes one full turn, so the clip loops smoothly. With `min_bytes`
// the segment ends in a Void element that brings the file to at least that size (players skip
// it). Throws std::runtime_error if the encoder fails.
std::string make_webm(int width, int height, int frames, int fps, uint64_t seed, uint64_t min_bytes = 0);

// Stable 64-bit seed from text (FNV-1a).
uint64_t seed_from_text(std::string_view text);

// Fits width x height into a box of `longest` pixels, keeping the aspect ratio; results are even
// and at least 16.
void fit_within(int& width, int& height, int longest);

}  // namespace bw::gateway_sim
