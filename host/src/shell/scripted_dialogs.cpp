/*
 * Answers file and folder dialogs from a queue read from a JSON file instead of showing them.
 * Loading checks the whole list before an object exists, and each dialog then takes the front
 * answer. Open, save and folder requests share one queue and ignore the request's details, so the
 * list must follow the order in which the dialogs are opened.
 */
#include "shell/scripted_dialogs.hpp"

#include "common/atomic_write.hpp"
#include "common/json_text.hpp"

namespace bw::shell {

ScriptedDialogs::ScriptedDialogs(std::vector<std::optional<std::string>> answers)
    : answers_(answers.begin(), answers.end()) {}

Result<ScriptedDialogs> ScriptedDialogs::load(const std::string& answers_file) {
  auto text = read_whole_file(answers_file);
  if (!text) return fail("scripted dialogs `" + answers_file + "`: " + text.error());
  auto value = parse_json_text(*text);
  if (!value) return fail("scripted dialogs `" + answers_file + "`: " + value.error());
  if (!value->is_array()) return fail("scripted dialogs `" + answers_file + "`: expected a list of answers");
  std::vector<std::optional<std::string>> answers;
  for (const auto& item : *value) {
    if (item.is_null())
      answers.emplace_back();
    else if (item.is_string())
      answers.emplace_back(item.get<std::string>());
    else
      return fail("scripted dialogs `" + answers_file + "`: each answer is a path or null");
  }
  return ScriptedDialogs(std::move(answers));
}

// With `["/a", null]` the first call gives `/a`, the second the null entry, and later ones find
// the queue empty; callers cannot tell the last two apart.
std::optional<std::string> ScriptedDialogs::next() {
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

// The callback runs inside this call, before it returns.
void ScriptedDialogs::open_file(const OpenFileRequest&, DialogAnswer answer) { answer(next()); }

void ScriptedDialogs::save_file(const SaveFileRequest&, DialogAnswer answer) { answer(next()); }

void ScriptedDialogs::choose_folder(const ChooseFolderRequest&, DialogAnswer answer) { answer(next()); }

}  // namespace bw::shell
