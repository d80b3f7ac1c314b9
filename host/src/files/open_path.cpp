#include "files/open_path.hpp"

#include <filesystem>
#include <system_error>

#include "files/file_names.hpp"

namespace bw::files {

std::string open_path_target(const std::string& path) {
  std::error_code error;
  if (!path.empty() && std::filesystem::is_directory(path, error)) return path;
  auto parent = parent_path(path);
  // A bare file name lies in the current folder; an empty text would show nothing.
  if (!parent || parent->empty()) return ".";
  return *parent;
}

}  // namespace bw::files
