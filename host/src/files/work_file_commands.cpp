/*
 * Answers the two commands that hand a work to other applications. Both go through prepare, which
 * checks the arguments, works out the path and either reuses the file found there or writes the
 * bytes, then passes the path to a callback. One callback answers with the path and its URI, the
 * other puts the picture on the clipboard before answering. Once a byte run is claimed, each way
 * out of prepare either hands it on for delivery or cancels it.
 */
#include "files/work_file_commands.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/system_error.hpp"
#include "files/local_file.hpp"
#include "files/work_file.hpp"
#include "state/app_paths.hpp"

namespace bw::files {

using bridge::Args;
using bridge::Reply;
using nlohmann::json;

namespace {

// The longest task id taken: ids are short, and only a digest of one becomes a name.
constexpr std::size_t kTaskIdMaxBytes = 256;
// Told to the page's chunks when the work's file is already there.
constexpr const char kWorkFileReused[] = "the work's file is already in place";

using FileReady = std::function<void(Result<std::filesystem::path>)>;

// A regular file of `size` bytes is already the work's file: what an earlier call wrote
// whole (files are put in place only once complete).
bool already_written(const std::filesystem::path& path, std::uint64_t size) {
  std::error_code error;
  // symlink_status does not follow links, so a link at this path does not count as the work's file
  // even when it points to a regular file of the right size.
  auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  auto found = std::filesystem::file_size(path, error);
  return !error && found == size;
}

// Writes the call's bytes to the work's file (unless it is already there) and hands `ready`
// its path. Argument failures are answered at once through `reply`.
void prepare(WorkFileContext& context, const Args& args, const Reply& reply, FileReady ready) {
  auto task_id = args.text("taskId");
  if (!task_id) return reply(task_id.failure());
  if (task_id->empty() || task_id->size() > kTaskIdMaxBytes)
    return reply(args.invalid("taskId", "a task id has 1 to 256 bytes"));
  auto file_name = args.text("fileName");
  if (!file_name) return reply(file_name.failure());
  // A byte run is looked for first; only when the argument is not a reference to one is it read as
  // a byte list.
  auto reference = byte_run_reference(args, "bytes");
  std::optional<bridge::Bytes> bytes;
  if (!reference) {
    auto listed = args.bytes("bytes");
    if (!listed) return reply(listed.failure());
    bytes = *listed;
  }
  // Does nothing for a byte list. For a run, an exit that delivers nothing calls this with its
  // reason, before the command is answered.
  auto end_run = [&](const std::string& why) {
    if (reference) context.byte_runs.cancel(*reference, why);
  };
  std::uint64_t size = 0;
  if (reference) {
    // The claim tells the run's size before anything is written, and already_written needs that
    // size to decide whether the bytes are wanted at all.
    auto claimed = context.byte_runs.claim(*reference);
    if (!claimed) return reply(claimed.failure());
    size = *claimed;
  } else {
    size = bytes->size;
  }
  auto cache_dir = state::resolve_app_cache_dir(context.app_id);
  if (!cache_dir) {
    end_run(cache_dir.error());
    return reply(cache_dir.failure());
  }
  auto path = work_file_path(*cache_dir, *task_id, *file_name);
  if (already_written(path, size)) {
    end_run(kWorkFileReused);
    return ready(path);
  }
  std::error_code error;
  // The work's own folder may not exist yet; finding it already there is not an error.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    end_run(system_error_text(error));
    return reply(fail(system_error_text(error)));
  }
  if (!reference) {
    auto written =
        write_download_file(path.string(), std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->size));
    if (!written) return reply(written.failure());
    return ready(path);
  }
  // The callback holds copies of `ready` and `path`, so it stays valid if delivery ends after
  // prepare has returned. A failed write reaches `ready` as a failure, not `reply`.
  auto started = context.byte_runs.deliver_to(*reference, path.string(), [ready, path](Result<void> written) {
    if (!written) return ready(written.failure());
    ready(path);
  });
  if (!started) {
    end_run(started.error());
    reply(started.failure());
  }
}

json work_file_json(const std::filesystem::path& path) {
  return json{{"path", path.string()}, {"uri", file_uri(path)}};
}

}  // namespace

// The handlers keep a reference to `context`, so it must outlive their use by the dispatcher.
void register_work_file_commands(bridge::Dispatcher& dispatcher, WorkFileContext& context) {
  dispatcher.add_deferred("prepare_work_file", [&context](const Args& args, Reply reply) {
    prepare(context, args, reply, [reply](Result<std::filesystem::path> path) {
      bridge::answer_guarded(reply, [&] {
        if (!path) return reply(path.failure());
        reply(work_file_json(*path));
      });
    });
  });

  dispatcher.add_deferred("copy_work_picture", [&context](const Args& args, Reply reply) {
    auto content_type = args.text("contentType");
    if (!content_type) return reply(content_type.failure());
    auto essence = media_type_essence(*content_type);
    if (!essence) return reply(args.invalid("contentType", "not a content type"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "image/png" passes and "video/mp4" is refused. It comes before prepare, so a refused type
    // claims no run and writes no file.
    if (essence->rfind("image/", 0) != 0) {
      std::string text = kNotAPicture;
      // 6 is the length of "{type}", the placeholder replaced by the refused type.
      return reply(fail(text.replace(text.find("{type}"), 6, *essence)));
    }
    prepare(context, args, reply, [reply, &clipboard = context.clipboard, type = *essence](auto path) {
      bridge::answer_guarded(reply, [&] {
        if (!path) return reply(path.failure());
        // The command is answered from this inner callback, so the page gets null only after the
        // clipboard has reported success.
        clipboard.copy_picture(shell::ClipboardPicture{path->string(), type}, [reply](Result<void> copied) {
          bridge::answer_guarded(reply, [&] {
            if (!copied) return reply(copied.failure());
            reply(json(nullptr));
          });
        });
      });
    });
  });
}

}  // namespace bw::files
