/*
 * Connects the page's file commands to the dialogs, the byte runs and the disk. A command here
 * that opens a dialog replies from the dialog's callback unless it fails earlier; the others
 * return their outcome directly. Two pairs depend on order: pick_file records the path that
 * read_local_file then needs, and open_byte_run issues the reference that save_download_file
 * claims while the page posts the chunks. Handlers and callbacks hold references into the context,
 * so it must outlive the dispatcher's use of them and any open dialog.
 */
#include "files/file_commands.hpp"

#include "files/accept_endings.hpp"
#include "files/download_dir.hpp"
#include "files/file_names.hpp"
#include "files/folder_save.hpp"
#include "files/local_file.hpp"
#include "files/open_path.hpp"
#include "files/save_name.hpp"
#include "state/preferences.hpp"

namespace bw::files {

using bridge::Args;
using bridge::Outcome;
using bridge::Reply;
using nlohmann::json;

namespace {

json optional_path(const std::optional<std::string>& path) { return path ? json(*path) : json(nullptr); }

// What the save dialog proposes: never a path, whatever the page (or the gateway that named
// the result) asked for. The command knows no task to name the file after.
shell::SaveFileRequest save_request(const std::string& file_name, const std::optional<std::string>& start) {
  return shell::SaveFileRequest{bare_save_name(file_name, kSaveFallbackName), start};
}

void pick_file(FileCommandContext& context, const Args& args, Reply reply) {
  auto title = args.text("title");
  if (!title) return reply(title.failure());
  auto accept = args.text_list("accept");
  if (!accept) return reply(accept.failure());
  context.dialogs.open_file(shell::OpenFileRequest{*title, file_endings(*accept)},
                            [reply, &handed = context.handed_paths](std::optional<std::string> chosen) {
                              bridge::answer_guarded(reply, [&] {
                                // Recorded before the reply goes out, so the page can ask for the
                                // file as soon as it learns the path. A cancelled dialog records
                                // nothing and answers null.
                                if (chosen) handed.add(*chosen);
                                reply(optional_path(chosen));
                              });
                            });
}

void save_download_file_from_run(FileCommandContext& context, const std::string& file_name,
                                 const std::string& reference, Reply reply) {
  // Claimed before the dialog opens: a claimed run without a destination is exempt from the idle
  // limit, however long the user takes. In return, each way out from here must either cancel the
  // run or bind it, or it would stay in the table.
  if (auto claimed = context.byte_runs.claim(reference); !claimed) return reply(claimed.failure());
  auto start = download_dir(context.app_id, context.paths);
  if (!start) {
    context.byte_runs.cancel(reference, start.error());
    return reply(start.failure());
  }
  // Up to two chunks wait unread while the dialog is open. For a run of 10 MiB these are the ones
  // at offsets 0 and 4194304; deliver_to starts reading them once the target is known.
  context.dialogs.save_file(save_request(file_name, *start), [reply, reference, &runs = context.byte_runs](
                                                                 std::optional<std::string> chosen) {
    bridge::answer_guarded(reply, [&] {
      if (!chosen) {
        runs.cancel(reference, kSaveCancelled);
        return reply(fail(kSaveCancelled));
      }
      // Answered once the last chunk is in the file and the file is in place.
      auto started = runs.deliver_to(reference, *chosen, [reply, path = display_path(*chosen)](Result<void> written) {
        if (!written) return reply(written.failure());
        reply(json(path));
      });
      // On a refusal deliver_to has not kept the callback above, so this is the only reply. It
      // also covers a run that ended while the dialog was open, which is reported as unknown;
      // cancelling that one does nothing.
      if (!started) {
        runs.cancel(reference, started.error());
        reply(started.failure());
      }
    });
  });
}

void save_download_file(FileCommandContext& context, const Args& args, Reply reply) {
  auto file_name = args.text("fileName");
  if (!file_name) return reply(file_name.failure());
  // An object with a byteRun text names a run sent in chunks; otherwise the bytes are read from
  // the call's own arguments.
  if (auto reference = byte_run_reference(args, "bytes"))
    return save_download_file_from_run(context, *file_name, *reference, std::move(reply));
  auto bytes = args.bytes("bytes");
  if (!bytes) return reply(bytes.failure());
  auto start = download_dir(context.app_id, context.paths);
  if (!start) return reply(start.failure());
  // The bytes outlive the call's arguments until the dialog has answered.
  context.dialogs.save_file(save_request(*file_name, *start), [reply,
                                                               bytes = *bytes](std::optional<std::string> chosen) {
    bridge::answer_guarded(reply, [&] {
      if (!chosen) return reply(fail(kSaveCancelled));
      auto written =
          write_download_file(*chosen, std::string_view(reinterpret_cast<const char*>(bytes.data), bytes.size));
      if (!written) return reply(written.failure());
      // The file is written under the path exactly as chosen; only the answer uses the display
      // form, since JSON text must be UTF-8.
      reply(json(display_path(*chosen)));
    });
  });
}

void choose_default_download_dir(FileCommandContext& context, const Args&, Reply reply) {
  auto current = download_dir(context.app_id, context.paths);
  if (!current) return reply(current.failure());
  context.dialogs.choose_folder(shell::ChooseFolderRequest{kChooseDownloadDirTitle, *current},
                                [reply, app_id = context.app_id](std::optional<std::string> chosen) {
                                  bridge::answer_guarded(reply, [&] {
                                    // A cancelled choice is an ordinary null answer here, whereas
                                    // a cancelled save fails with kSaveCancelled.
                                    if (!chosen) return reply(json(nullptr));
                                    // The other members stay as they are: only the folder changes.
                                    auto preferences = state::load_preferences(app_id);
                                    // Loaded after the dialog has answered, not before it opened,
                                    // so that preferences saved in the meantime are not
                                    // overwritten with older values.
                                    if (!preferences) return reply(preferences.failure());
                                    preferences->default_download_dir = *chosen;
                                    auto saved = state::save_preferences(app_id, *preferences);
                                    if (!saved) return reply(saved.failure());
                                    reply(json(*chosen));
                                  });
                                });
}

}  // namespace

void register_file_commands(bridge::Dispatcher& dispatcher, FileCommandContext& context) {
  dispatcher.add_sync("get_default_download_dir", [&context](const Args&) -> Outcome {
    auto dir = download_dir(context.app_id, context.paths);
    if (!dir) return dir.failure();
    return *dir ? json(display_path(**dir)) : json(nullptr);
  });

  dispatcher.add_deferred("choose_default_download_dir", [&context](const Args& args, Reply reply) {
    choose_default_download_dir(context, args, std::move(reply));
  });

  dispatcher.add_deferred("pick_file",
                          [&context](const Args& args, Reply reply) { pick_file(context, args, std::move(reply)); });

  // On the worker pool: reading and listing a large file's bytes would hold the main loop.
  dispatcher.add_async("read_local_file", [&handed = context.handed_paths](const Args& args) -> Outcome {
    auto path = args.text("path");
    if (!path) return path.failure();
    auto name_override = args.optional_text("fileNameOverride");
    if (!name_override) return name_override.failure();
    auto payload = read_local_file(*path, *name_override, handed);
    if (!payload) return payload.failure();
    return local_file_payload_json(*payload);
  });

  // The largest run a page may announce: what a JavaScript number holds exactly.
  dispatcher.add_sync("open_byte_run", [&context](const Args& args) -> Outcome {
    // The bounds are 0 and 9007199254740991, so the cast to unsigned below cannot change the
    // value. A size of 0 is allowed: such a run commits as soon as it has a destination, without
    // any chunk.
    auto size = args.integer("size", 0, (std::int64_t{1} << 53) - 1);
    if (!size) return size.failure();
    return json(context.byte_runs.open(static_cast<std::uint64_t>(*size)));
  });

  dispatcher.add_deferred("save_download_file", [&context](const Args& args, Reply reply) {
    save_download_file(context, args, std::move(reply));
  });

  dispatcher.add_sync("open_path", [&context](const Args& args) -> Outcome {
    auto path = args.text("path");
    if (!path) return path.failure();
    auto opened = context.opener.open_folder(open_path_target(*path));
    if (!opened) return opened.failure();
    return json(nullptr);
  });

  register_folder_save_commands(dispatcher, context);
}

}  // namespace bw::files
