#pragma once
// File-name extensions to media types: the compiled-in registry (media_type_table.inc),
// with the rows this program relies on fixed ahead of it. Letter case is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace bw::files {

inline constexpr const char kOctetStream[] = "application/octet-stream";

struct MediaTypeRow {
  std::string_view extension;
  std::string_view media_type;
};

// The first media type registered for `extension`, if any.
std::optional<std::string_view> media_type_for_extension(std::string_view extension);

// The media type for the extension of `file_name` (see file_extension), else
// application/octet-stream.
std::string media_type_for_file_name(std::string_view file_name);

}  // namespace bw::files
