/*
 * Takes paths and file names apart as text, without asking the file system. own_file_name and
 * parent_path share one splitter that drops empty and "." parts, so doubled or trailing slashes do
 * not count.
 */
#include "files/file_names.hpp"

#include <vector>

#include <glib.h>

namespace bw::files {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> own_file_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  std::size_t dot = file_name.rfind('.');
  // A leading dot starts no extension: ".profile" has none, "a.tar.gz" gives "gz" and "a." gives
  // an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

// "/a//b/" gives "/a", "/a" gives "/", "a" gives an empty string and "/" gives nothing. A ".."
// counts as an ordinary part and is not resolved.
std::optional<std::string> parent_path(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  parts.pop_back();
  bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool valid_utf8(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

std::string display_path(const std::string& path) {
  // GLib replaces bytes it cannot convert, so the result is for showing and may not open the file.
  char* display = g_filename_display_name(path.c_str());
  std::string out = display;
  g_free(display);
  return out;
}

}  // namespace bw::files
