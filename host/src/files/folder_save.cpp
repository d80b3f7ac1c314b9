/*
 * Answers two deferred commands around one shared map from display text to a folder's real bytes.
 * Choosing a folder fills the map and a save looks its folder up there, so a choice must come
 * before the first save. A save checks its arguments, claims the byte run, finds the folder and
 * starts delivery; the delivery callback answers the page, unless an earlier step has already
 * failed.
 */
#include "files/folder_save.hpp"

#include <memory>

#include "files/download_dir.hpp"
#include "files/file_names.hpp"
#include "files/save_name.hpp"

namespace bw::files {

using bridge::Args;
using bridge::Reply;
using nlohmann::json;

std::string ChosenFolders::add(const std::string& folder) {
  std::string shown = display_path(folder);
  // When two folders display alike, the text leads to the one chosen last.
  folders_[shown] = folder;
  return shown;
}

std::optional<std::string> ChosenFolders::find(const std::string& shown) const {
  auto found = folders_.find(shown);
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

namespace {

void choose_save_folder(FileCommandContext& context, ChosenFolders& chosen_folders, Reply reply) {
  auto start = download_dir(context.app_id, context.paths);
  if (!start) return reply(start.failure());
  // The callback may run after this function returns: it copies `reply` but only borrows the
  // folder map, which must still exist then.
  context.dialogs.choose_folder(shell::ChooseFolderRequest{kChooseSaveFolderTitle, *start},
                                [reply, &chosen_folders](std::optional<std::string> chosen) {
                                  bridge::answer_guarded(reply, [&] {
                                    // No choice is answered as null, not as a failure.
                                    if (!chosen) return reply(json(nullptr));
                                    reply(json(chosen_folders.add(*chosen)));
                                  });
                                });
}

void save_into_folder(FileCommandContext& context, const ChosenFolders& chosen_folders, const Args& args, Reply reply) {
  auto shown = args.text("folder");
  if (!shown) return reply(shown.failure());
  auto file_name = args.text("fileName");
  if (!file_name) return reply(file_name.failure());
  auto bytes = args.member("bytes");
  if (!bytes) return reply(bytes.failure());
  // {"byteRun": "r1"} yields the run "r1"; {"byteRun": 7}, {} and an array are refused below.
  auto reference = (*bytes)->is_object() ? (*bytes)->find("byteRun") : (*bytes)->end();
  if (!(*bytes)->is_object() || reference == (*bytes)->end() || !reference->is_string())
    return reply(fail("`bytes` must name a byte transfer"));
  std::string run = reference->get<std::string>();
  // From here the run is claimed, so both refusals further down cancel it before they reply.
  if (auto claimed = context.byte_runs.claim(run); !claimed) return reply(claimed.failure());
  auto folder = chosen_folders.find(*shown);
  if (!folder) {
    context.byte_runs.cancel(run, kFolderNotChosen);
    return reply(fail(kFolderNotChosen));
  }
  // The gateway names the works: only a bare name is written, never a path.
  auto started = context.byte_runs.deliver_new(run, *folder, bare_save_name(*file_name, kSaveFallbackName),
                                               [reply](Result<std::string> placed) {
                                                 if (!placed) return reply(placed.failure());
                                                 reply(json(display_path(*placed)));
                                               });
  if (!started) {
    context.byte_runs.cancel(run, started.error());
    reply(started.failure());
  }
}

}  // namespace

void register_folder_save_commands(bridge::Dispatcher& dispatcher, FileCommandContext& context) {
  // Held by the commands, which live as long as the dispatcher.
  auto chosen_folders = std::make_shared<ChosenFolders>();
  // `context` is borrowed and must outlive the commands; both lambdas share one map, so a folder
  // chosen here is found by the save.
  dispatcher.add_deferred("choose_save_folder", [&context, chosen_folders](const Args&, Reply reply) {
    choose_save_folder(context, *chosen_folders, std::move(reply));
  });
  dispatcher.add_deferred("save_into_folder", [&context, chosen_folders](const Args& args, Reply reply) {
    save_into_folder(context, *chosen_folders, args, std::move(reply));
  });
}

}  // namespace bw::files
