#pragma once
// Saving many works into one folder: the page asks once for the folder (choose_save_folder),
// then hands each work's bytes with its name (save_into_folder). Each becomes a new file
// that replaces nothing; a taken name gets " (2)", " (3)"… The page names the folder by the
// text the dialog answered, and only a folder chosen in the dialog in this run is written
// to: a script in the page cannot point the writes anywhere else.
#include <map>
#include <optional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "files/file_commands.hpp"

namespace bw::files {

inline constexpr const char kChooseSaveFolderTitle[] = "选择保存位置";
inline constexpr const char kFolderNotChosen[] =
    "this folder was not chosen in the folder dialog in this run; works are saved only into such a folder";

// The folders chosen for saving in this run, by the text the page was given for them (the
// file system's bytes need not be UTF-8; the page only ever sees display text). Main thread
// only.
class ChosenFolders {
 public:
  // Remembers `folder`; answers the text the page names it by.
  std::string add(const std::string& folder);
  std::optional<std::string> find(const std::string& shown) const;

 private:
  std::map<std::string, std::string> folders_;
};

// Registers choose_save_folder and save_into_folder.
void register_folder_save_commands(bridge::Dispatcher& dispatcher, FileCommandContext& context);

}  // namespace bw::files
