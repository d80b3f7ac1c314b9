#pragma once
// The desktop clipboard as the work commands see it: a picture goes on it as an image the
// other application decodes, in its own type, and as the work's file; the GTK backend is
// shell/gtk/work_clipboard.cpp.
#include <functional>
#include <string>

#include "common/result.hpp"

namespace bw::shell {

struct ClipboardPicture {
  // The work's file, already in place (it holds the picture's bytes).
  std::string path;
  // The picture's content type, reduced to its essence ("image/jpeg").
  std::string media_type;
};

class PictureClipboard {
 public:
  virtual ~PictureClipboard() = default;

  // `done` runs once, on the main thread: success once the clipboard holds the picture, or
  // why not (bytes that are no picture the platform can decode among the reasons).
  virtual void copy_picture(const ClipboardPicture& picture, std::function<void(Result<void>)> done) = 0;
};

}  // namespace bw::shell
