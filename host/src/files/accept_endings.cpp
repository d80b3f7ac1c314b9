/*
 * Turns the page's accept entries into bare file endings. Each entry loses its surrounding Unicode
 * white space and then its leading dots, and is dropped when nothing remains; order and repeats
 * stay as given.
 */
#include "files/accept_endings.hpp"

#include <glib.h>

#include <string_view>

namespace bw::files {

namespace {

// The Unicode White_Space property.
bool white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  // The page's texts arrive as valid UTF-8 (they come through the JSON reader).
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back by a whole character, since a space such as U+3000 takes three bytes.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::vector<std::string> file_endings(const std::vector<std::string>& accept) {
  std::vector<std::string> out;
  for (const auto& entry : accept) {
    std::string_view ending = trim(entry);
    while (!ending.empty() && ending.front() == '.') ending.remove_prefix(1);
    // " .tar.gz " gives "tar.gz", as inner dots stay, while "." leaves nothing.
    if (!ending.empty()) out.emplace_back(ending);
  }
  return out;
}

}  // namespace bw::files
