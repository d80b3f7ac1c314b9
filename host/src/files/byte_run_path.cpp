/*
 * Splits a posted chunk's path into the run's reference and its byte offset, cutting at the first
 * slash after the prefix.
 */
#include "files/byte_run_path.hpp"

#include <charconv>

namespace bw::files {

bool is_byte_run_path(std::string_view path) { return path.rfind(kByteRunPath, 0) == 0; }

std::optional<ChunkAddress> parse_byte_run_path(std::string_view path) {
  if (!is_byte_run_path(path)) return std::nullopt;
  std::string_view rest = path.substr(std::string_view(kByteRunPath).size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string_view digits = rest.substr(slash + 1);
  std::uint64_t offset = 0;
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // from_chars stops at the first character that is no digit, so the end pointer check refuses
  // "12/3" and "12x"; a value beyond 64 bits sets ec.
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return ChunkAddress{std::string(rest.substr(0, slash)), offset};
}

}  // namespace bw::files
