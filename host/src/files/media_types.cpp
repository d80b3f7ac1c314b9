#include "files/media_types.hpp"

#include <algorithm>
#include <array>

#include "files/file_names.hpp"

namespace bw::files {

namespace {

#include "files/media_type_table.inc"

// Registered ahead of the generic registry: the media types the gateway expects for
// the files users upload, where the registry names another type or an older alias.
constexpr std::array<MediaTypeRow, 17> kFixedMediaTypes{{
    {"bmp", "image/bmp"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"m4a", "audio/m4a"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
}};

constexpr bool by_extension(const MediaTypeRow& a, const MediaTypeRow& b) { return a.extension < b.extension; }

static_assert(std::is_sorted(std::begin(kRegisteredMediaTypes), std::end(kRegisteredMediaTypes), by_extension));
static_assert(std::is_sorted(kFixedMediaTypes.begin(), kFixedMediaTypes.end(), by_extension));

template <class Rows>
std::optional<std::string_view> find_in(const Rows& rows, std::string_view key) {
  auto it = std::lower_bound(std::begin(rows), std::end(rows), MediaTypeRow{key, {}}, by_extension);
  if (it == std::end(rows) || it->extension != key) return std::nullopt;
  return it->media_type;
}

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view extension) {
  // Every registered extension is ASCII, so lowering ASCII letters is the whole case rule.
  std::string key(extension);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto fixed = find_in(kFixedMediaTypes, key)) return fixed;
  return find_in(kRegisteredMediaTypes, key);
}

std::string media_type_for_file_name(std::string_view file_name) {
  auto extension = file_extension(file_name);
  if (!extension) return kOctetStream;
  auto type = media_type_for_extension(*extension);
  return type ? std::string(*type) : std::string(kOctetStream);
}

}  // namespace bw::files
