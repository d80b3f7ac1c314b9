/*
 * Works out where a work's file lives in the cache and describes it for other applications, as a
 * URI and as a plain media type. It only computes names: creating the folder and writing the file
 * are left to the caller.
 */
#include "files/work_file.hpp"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "files/save_name.hpp"

namespace bw::files {

namespace {

// The 16-byte digest is unkeyed, so the same id gives the same folder in a later run, and an id
// holding "/" or ".." still gives 32 plain hex digits.
std::string task_folder_name(std::string_view task_id) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(task_id.data()),
                     task_id.size(), nullptr, 0);
  // Two digits for each byte plus the closing NUL that sodium_bin2hex writes: 16 * 2 + 1 = 33.
  std::array<char, digest.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

// RFC 2045's token characters.
bool token_char(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

}  // namespace

std::filesystem::path work_file_path(const std::filesystem::path& cache_dir, std::string_view task_id,
                                     std::string_view file_name) {
  return cache_dir / kWorkFilesFolder / task_folder_name(task_id) / bare_save_name(file_name, kWorkFileFallbackName);
}

std::optional<std::string> media_type_essence(std::string_view content_type) {
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  auto slash = essence.find('/');
  // Turns away "image", "/png" and "image/". A second slash, as in "a/b/c", gets past this and
  // fails token_char below.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!std::all_of(type.begin(), type.end(), token_char) || !std::all_of(subtype.begin(), subtype.end(), token_char))
    return std::nullopt;
  std::string out(essence);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string file_uri(const std::filesystem::path& path) {
  // GLib percent-escapes the path and returns null for a relative one, which becomes an empty
  // string here.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace bw::files
