#pragma once
// The platform's file dialogs through GtkFileChooserNative (the desktop portal where one
// runs): modal for the main window, answered when the dialog closes, so the page keeps
// rendering while the user chooses.
#include <gtk/gtk.h>

#include <functional>

#include "shell/dialogs.hpp"

namespace bw::gtk {

class GtkDialogs final : public shell::Dialogs {
 public:
  // `parent` answers the window the dialogs belong to (null when there is none).
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open_file(const shell::OpenFileRequest& request, shell::DialogAnswer answer) override;
  void save_file(const shell::SaveFileRequest& request, shell::DialogAnswer answer) override;
  void choose_folder(const shell::ChooseFolderRequest& request, shell::DialogAnswer answer) override;

 private:
  GtkFileChooserNative* create(const char* title, GtkFileChooserAction action) const;

  std::function<GtkWindow*()> parent_;
};

}  // namespace bw::gtk
