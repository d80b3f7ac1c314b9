#pragma once
// Dialog answers scripted by end-to-end tests. Used only in automation runs that name a
// file of answers (a JSON list, each entry a path or null for a cancelled dialog);
// every dialog takes the next answer, and a run out of answers cancels.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/dialogs.hpp"

namespace bw::shell {

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::optional<std::string>> answers);
  static Result<ScriptedDialogs> load(const std::string& answers_file);

  void open_file(const OpenFileRequest& request, DialogAnswer answer) override;
  void save_file(const SaveFileRequest& request, DialogAnswer answer) override;
  void choose_folder(const ChooseFolderRequest& request, DialogAnswer answer) override;

 private:
  std::optional<std::string> next();

  std::deque<std::optional<std::string>> answers_;
};

}  // namespace bw::shell
