#pragma once
// Folders to fall back on when the platform names no downloads folder, so that no dialog
// ever opens in the process's working directory (for a desktop start that is wherever the
// launcher happened to be, often the home folder, but from a terminal any folder at all).
#include <optional>
#include <string>

namespace bw::shell {

// `home`/Downloads when it is a folder; the usual place on systems without user-dirs.dirs.
std::optional<std::string> home_downloads_folder(const std::string& home);

// Where a save or folder dialog opens: `wanted` when it names an existing folder, else
// `home`/Downloads when it exists, else `home`.
std::string dialog_start_folder(const std::optional<std::string>& wanted, const std::string& home);

}  // namespace bw::shell
