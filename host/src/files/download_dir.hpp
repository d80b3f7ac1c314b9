#pragma once
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/well_known_paths.hpp"

namespace bw::files {

// The folder downloads go to: the one the user chose (stored in the preferences), else the
// platform's downloads folder, else none, as the file system's bytes (a folder shown to the
// page goes through display_path). Whether it exists is not tested. A preferences
// file that cannot be located, read or parsed is the failure.
Result<std::optional<std::string>> download_dir(const std::string& app_id, const shell::WellKnownPaths& paths);

}  // namespace bw::files
