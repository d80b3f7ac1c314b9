#pragma once
// Handing a work to other applications: its file in the app's cache folder (for a drag out of
// the window) and its picture on the desktop clipboard.
#include <string>

#include "bridge/dispatcher.hpp"
#include "files/byte_runs.hpp"
#include "shell/picture_clipboard.hpp"

namespace bw::files {

inline constexpr const char kNotAPicture[] = "the work is not a picture: its content type is `{type}`";

struct WorkFileContext {
  std::string app_id;
  ByteRuns& byte_runs;
  shell::PictureClipboard& clipboard;
};

// prepare_work_file {taskId, fileName, bytes} answers {path, uri} of the work's file, written
// once: a later call for the same work and name finds it there and reads no bytes.
// copy_work_picture {taskId, fileName, contentType, bytes} does the same, then puts the
// picture on the clipboard. `bytes` is a byte list or a byte run ({"byteRun": reference}).
void register_work_file_commands(bridge::Dispatcher& dispatcher, WorkFileContext& context);

}  // namespace bw::files
