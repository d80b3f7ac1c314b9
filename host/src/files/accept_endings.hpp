#pragma once
#include <string>
#include <vector>

namespace bw::files {

// The file endings of an open dialog's filter, from the page's `accept` list: each entry
// trimmed of white space and of every leading "."; entries left empty are dropped; order
// and letter case are kept (".png", " jpg ", "." give png, jpg).
std::vector<std::string> file_endings(const std::vector<std::string>& accept);

}  // namespace bw::files
