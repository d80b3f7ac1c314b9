#pragma once
// The self-updater's commands for the page.
//
//   updater.check {timeout?: milliseconds, 1..600000, default 15000}
//     -> null when the endpoint offers nothing newer than the running version, else
//        {currentVersion, version, notes: text|null, pubDate: text|null}.
//     Fails with the updater's text when the document cannot be fetched or read, or has no
//     package for this machine ("None of the fallback platforms `[...]` were found ...").
//
//   updater.download_and_install {version?: text}
//     Asks the endpoint again and, when it still offers `version` (any newer version when
//     absent), downloads this machine's package, verifies its minisign signature against the
//     configured key and installs it in place of the running install tree. -> {version}.
//     Meanwhile the page receives native events named "update-progress":
//        {phase: "started", downloadedBytes: 0, totalBytes: number|null}
//        {phase: "progress", downloadedBytes, totalBytes}   one per received block
//        {phase: "finished", downloadedBytes, totalBytes}   once the package is on disk
//     Only one install runs at a time. After it succeeded, `process.relaunch` replaces the
//     process with the installed executable.
#include <filesystem>
#include <functional>

#include "bridge/dispatcher.hpp"
#include "bridge/executor.hpp"
#include "shell/process_exec.hpp"
#include "shell/window_shell.hpp"
#include "updater/updater.hpp"

namespace bw::updater {

inline constexpr const char kUpdateProgressEvent[] = "update-progress";

struct UpdaterCommandContext {
  updater::Settings settings;
  bridge::Executor& executor;
  shell::WindowShell& shell;
  // Runs on the main thread with the installed executable once an update is in place.
  std::function<void(const std::filesystem::path&)> on_installed;
};

// For the relaunch into a version just installed in `tree`: when it cannot be started, the
// version it replaced is put back and started instead.
shell::StartInstead start_previous_version(const updater::InstallTree& tree);

void register_updater_commands(bridge::Dispatcher& dispatcher, UpdaterCommandContext& context);

}  // namespace bw::updater
