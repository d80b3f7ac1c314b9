#include "files/save_name.hpp"

#include <string>

#include <glib.h>

#include "files/file_names.hpp"

namespace bw::files {

namespace {

// Extensions longer than this are not worth keeping whole when a long name is cut.
constexpr std::size_t kKeptExtensionMaxBytes = 16;

bool dropped(gunichar c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  // Bidirectional marks and overrides can make "gpj.exe" read as "exe.jpg".
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The longest prefix of `text` of at most `limit` bytes that ends between characters.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const char* end = g_utf8_find_prev_char(text.data(), text.data() + limit + 1);
  return text.substr(0, end ? static_cast<std::size_t>(end - text.data()) : 0);
}

std::string_view trim_end_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string bare_save_name(std::string_view proposed, std::string_view fallback) {
  // NUL is a control character like the others, but GLib would turn it into U+FFFD.
  std::string without_nul(proposed);
  std::erase(without_nul, '\0');
  gchar* valid = g_utf8_make_valid(without_nul.data(), static_cast<gssize>(without_nul.size()));
  std::string kept;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\') {
      kept.clear();
    } else if (!dropped(c)) {
      kept.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);

  std::string_view name = kept;
  while (!name.empty() && (name.front() == '.' || name.front() == '~' || name.front() == ' ')) name.remove_prefix(1);
  name = trim_end_spaces(name);
  if (name.empty()) return std::string(fallback);
  if (name.size() <= kSaveNameMaxBytes) return std::string(name);

  auto extension = file_extension(name);
  if (extension && !extension->empty() && extension->size() < kKeptExtensionMaxBytes) {
    std::string_view stem = name.substr(0, name.size() - extension->size() - 1);
    stem = trim_end_spaces(utf8_prefix(stem, kSaveNameMaxBytes - extension->size() - 1));
    if (!stem.empty()) return std::string(stem) + "." + std::string(*extension);
  }
  return std::string(trim_end_spaces(utf8_prefix(name, kSaveNameMaxBytes)));
}

std::string numbered_save_name(std::string_view name, int number) {
  if (number <= 1) return std::string(name);
  std::string suffix = " (" + std::to_string(number) + ")";
  auto extension = file_extension(name);
  if (!extension || extension->empty()) return std::string(name) + suffix;
  std::string_view stem = name.substr(0, name.size() - extension->size() - 1);
  return std::string(stem) + suffix + "." + std::string(*extension);
}

}  // namespace bw::files
