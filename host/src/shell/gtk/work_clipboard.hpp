#pragma once
// The picture clipboard on GTK: the main window's display clipboard holds a union of the
// picture's own bytes under its type (when that is not PNG), the decoded texture (GTK offers
// it as PNG and the other types it can write) and the work's file as a file list, so an
// editor pastes an image and a file manager pastes a file.
#include <gtk/gtk.h>

#include <functional>

#include "shell/picture_clipboard.hpp"

namespace bw::gtk {

class GtkPictureClipboard final : public shell::PictureClipboard {
 public:
  // The window whose display's clipboard is used; null when there is none (yet).
  explicit GtkPictureClipboard(std::function<GtkWindow*()> window) : window_(std::move(window)) {}

  void copy_picture(const shell::ClipboardPicture& picture, std::function<void(Result<void>)> done) override;

 private:
  std::function<GtkWindow*()> window_;
};

// What goes on the clipboard for `picture`, whose file holds `bytes`: fails with the
// decoder's text when the bytes are no picture GTK can read.
Result<GdkContentProvider*> picture_content(const shell::ClipboardPicture& picture, GBytes* bytes);

}  // namespace bw::gtk
