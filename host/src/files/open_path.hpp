#pragma once
#include <string>

namespace bw::files {

// The folder `open_path` shows: `path` itself when it names an existing directory, else the
// folder that holds it; "." when that is the current folder or cannot be named.
std::string open_path_target(const std::string& path);

}  // namespace bw::files
