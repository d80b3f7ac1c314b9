#pragma once
// Path texts taken apart by components: "/" separates, empty and "." components are
// skipped, ".." is kept as a component of its own.
#include <optional>
#include <string>
#include <string_view>

namespace bw::files {

// The last component of `path` as a file name: "a/b.png" and "a/b.png/." give "b.png";
// "", "/", "." and any path that ends in ".." have none.
std::optional<std::string> own_file_name(std::string_view path);

// The part of a file name after its last dot; none when there is no dot or the only dot
// is the first character (".bashrc"). "a." has the empty extension.
std::optional<std::string_view> file_extension(std::string_view file_name);

// `path` without its last component: "a/b" gives "a", "/a" gives "/", a bare name gives
// the empty text; none when nothing can be removed ("", "/").
std::optional<std::string> parent_path(std::string_view path);

bool valid_utf8(std::string_view text);

// A path's bytes as text for the page: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::string& path);

}  // namespace bw::files
