/*
 * Answers the page's two updater commands by calling the updater from background tasks and passing
 * its results on as JSON. Both commands keep a reference to the same context, so it must outlive
 * their use. Progress events and the notice of a finished install go through the executor to the
 * main thread, while one shared state lets a single install run at a time.
 */
#include "updater/updater_commands.hpp"

#include <atomic>
#include <cstdio>
#include <memory>

namespace bw::updater {

using bridge::Args;
using bridge::Outcome;
using nlohmann::json;

namespace {

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Turns the download's events into the page's progress payloads, posted to the main thread.
updater::DownloadListener progress_emitter(UpdaterCommandContext& context) {
  // Shared pointers, because a std::function may be copied and its copies must add to the same
  // counters. For a 1000-byte package in blocks of 400 and 600, the payloads report 0, 400, 1000
  // and, at the finish, 1000 again.
  auto downloaded = std::make_shared<std::uint64_t>(0);
  auto total = std::make_shared<std::optional<std::uint64_t>>();
  return [&context, downloaded, total](const updater::DownloadEvent& event) {
    const char* phase = "finished";
    switch (event.kind) {
      case updater::DownloadEvent::Kind::Started:
        *downloaded = 0;
        *total = event.content_length;
        phase = "started";
        break;
      case updater::DownloadEvent::Kind::Chunk:
        *downloaded += event.chunk_length;
        phase = "progress";
        break;
      case updater::DownloadEvent::Kind::Finished:
        break;
    }
    json payload{{"phase", phase},
                 {"downloadedBytes", *downloaded},
                 {"totalBytes", *total ? json(**total) : json(nullptr)}};
    // The payload moves into the task, so later blocks cannot change the numbers of an event still
    // waiting for the main thread.
    context.executor.run_on_main(
        [&shell = context.shell, payload = std::move(payload)] { shell.emit(kUpdateProgressEvent, payload); });
  };
}

}  // namespace

shell::StartInstead start_previous_version(const updater::InstallTree& tree) {
  // The tree is captured by value, so the callback stays usable after the caller's tree is gone.
  return [tree](const std::string& why) -> std::optional<std::string> {
    auto previous = updater::put_back_previous(tree, why);
    if (!previous) {
      std::fprintf(stderr, "brushwell: %s\n", previous.error().c_str());
      return std::nullopt;
    }
    std::fprintf(stderr, "brushwell: the previous version was put back in %s\n", tree.root.c_str());
    return previous->string();
  };
}

void register_updater_commands(bridge::Dispatcher& dispatcher, UpdaterCommandContext& context) {
  updater::prepare_http_client();
  dispatcher.add_async("updater.check", [&context](const Args& args) -> Outcome {
    auto timeout = args.optional_integer("timeout", 1, 600000);
    if (!timeout) return timeout.failure();
    auto update = updater::check_for_update(context.settings, timeout->value_or(updater::kCheckTimeoutMs));
    if (!update) return update.failure();
    // The outer result carries a failure; an empty inner optional means nothing newer, which is an
    // answer and not an error.
    if (!*update) return json(nullptr);
    const auto& found = **update;
    return nlohmann::ordered_json{{"currentVersion", found.current_version},
                                  {"version", found.version},
                                  {"notes", text_or_null(found.notes)},
                                  {"pubDate", text_or_null(found.pub_date)}};
  });

  struct InstallState {
    std::atomic<bool> busy{false};
    // Set once an update is in place (read and written only while `busy` is held): asking
    // again answers at once instead of replacing the kept previous version with a copy.
    std::optional<std::string> installed_version;
  };
  auto state = std::make_shared<InstallState>();
  dispatcher.add_async("updater.download_and_install", [&context, state](const Args& args) -> Outcome {
    auto wanted = args.optional_text("version");
    if (!wanted) return wanted.failure();
    // The exchange comes before the guard below exists: a refused call returns without a guard,
    // whose destructor would clear the flag of the install still running.
    if (state->busy.exchange(true)) return fail("an update is already being installed");
    struct Busy {
      std::atomic<bool>& flag;
      ~Busy() { flag = false; }
    } busy{state->busy};
    // With 1.4.0 installed, a request for 1.4.0 or for no particular version ends here, while a
    // request for 1.5.0 goes on to the endpoint.
    if (state->installed_version && (!*wanted || **wanted == *state->installed_version))
      return json{{"version", *state->installed_version}};

    auto update = updater::check_for_update(context.settings, updater::kCheckTimeoutMs);
    if (!update) return update.failure();
    if (!*update) return fail("no update is available");
    if (*wanted && **wanted != (*update)->version)
      return fail("the update endpoint now offers version " + (*update)->version + " instead of " + **wanted +
                  "; check for updates again");
    auto installed = updater::download_and_install(context.settings, **update, progress_emitter(context));
    if (!installed) return installed.failure();
    // Set only after success, so a failed install can be asked for again.
    state->installed_version = (*update)->version;
    // Queued before the reply, so the relaunch the page asks for next finds the new executable.
    context.executor.run_on_main([&context, executable = *installed] {
      if (context.on_installed) context.on_installed(executable);
    });
    return json{{"version", (*update)->version}};
  });
}

}  // namespace bw::updater
