/*
 * Turns UTF-8 text back into bytes, one per character, and gives up at the first character above
 * U+00FF.
 */
#include "bridge/byte_text.hpp"

namespace bw::bridge {

std::optional<std::vector<std::uint8_t>> bytes_from_byte_text(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  const auto* at = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto* end = at + utf8.size();
  while (at < end) {
    std::uint8_t lead = *at;
    if (lead < 0x80) {
      out.push_back(lead);
      ++at;
    } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < end && (at[1] & 0xC0) == 0x80) {
      // The lead's low two bits become the top bits: C3 A9 gives C0 | 29 = E9.
      out.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (at[1] & 0x3F)));
      at += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace bw::bridge
