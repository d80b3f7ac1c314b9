#pragma once
// The file commands of the command table: dialogs, local files, the download directory
// and the folder opener.
#include <string>

#include "bridge/dispatcher.hpp"
#include "files/byte_runs.hpp"
#include "files/handed_paths.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/well_known_paths.hpp"

namespace bw::files {

inline constexpr const char kSaveCancelled[] = "save_cancelled";
// Proposed when the page's name leaves nothing of a file name.
inline constexpr const char kSaveFallbackName[] = "download.bin";
inline constexpr const char kChooseDownloadDirTitle[] = "选择默认下载目录";

struct FileCommandContext {
  std::string app_id;
  shell::Dialogs& dialogs;
  shell::Opener& opener;
  const shell::WellKnownPaths& paths;
  // Where large byte arguments arrive (see files/byte_runs.hpp).
  ByteRuns& byte_runs;
  // Filled by pick_file with what the user chose; read_local_file reads nothing else.
  HandedPaths& handed_paths;
};

// Registers get_default_download_dir, choose_default_download_dir, pick_file,
// read_local_file, save_download_file and open_path, and open_byte_run, which issues the
// reference a byte argument sent in chunks travels under; and the commands of saving many
// works into one folder (files/folder_save.hpp).
void register_file_commands(bridge::Dispatcher& dispatcher, FileCommandContext& context);

}  // namespace bw::files
