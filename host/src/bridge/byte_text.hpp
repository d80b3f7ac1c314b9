#pragma once
// The page's message channel carries texts but not typed arrays, so a byte run crosses it
// as a text whose characters are the bytes themselves (U+0000-U+00FF, one per byte).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bw::bridge {

// Decodes the UTF-8 form of such a text; none when a character lies outside U+0000-U+00FF.
std::optional<std::vector<std::uint8_t>> bytes_from_byte_text(std::string_view utf8);

}  // namespace bw::bridge
