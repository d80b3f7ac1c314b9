#pragma once
// Where a chunk of a byte run is posted on the application's scheme:
// /byte-run/<reference>/<offset>.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw::files {

inline constexpr const char kByteRunPath[] = "/byte-run/";

struct ChunkAddress {
  std::string reference;
  std::uint64_t offset = 0;
};

// True for every path under /byte-run/, well formed or not: such a path is never a file.
bool is_byte_run_path(std::string_view path);
// The reference and offset a chunk path names; nothing when it is not exactly
// /byte-run/<non-empty reference>/<decimal offset>.
std::optional<ChunkAddress> parse_byte_run_path(std::string_view path);

}  // namespace bw::files
