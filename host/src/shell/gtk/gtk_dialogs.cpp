#include "shell/gtk/gtk_dialogs.hpp"

#include <memory>

#include "shell/gtk/guarded.hpp"
#include "shell/gtk/page_menus.hpp"
#include "shell/start_folder.hpp"

namespace bw::gtk {

namespace {

// How a chosen path is answered: as the file system's bytes, for a path the host writes to,
// or as UTF-8 text for the page, where bytes that are not UTF-8 become U+FFFD.
enum class PathForm { raw, display };

struct Pending {
  shell::DialogAnswer answer;
  PathForm form;
};

std::string chosen_path(GFile* file, PathForm form) {
  char* path = g_file_get_path(file);
  if (!path) return {};
  std::string out = path;
  if (form == PathForm::display) {
    char* display = g_filename_display_name(path);
    out = display;
    g_free(display);
  }
  g_free(path);
  return out;
}

void start_in(GtkFileChooser* chooser, const std::optional<std::string>& folder) {
  // Left alone, GTK opens in the working directory, which for a program started from a
  // terminal can be any folder at all.
  std::string start_folder = shell::dialog_start_folder(folder, g_get_home_dir());
  GFile* start = g_file_new_for_path(start_folder.c_str());
  gtk_file_chooser_set_current_folder(chooser, start, nullptr);
  g_object_unref(start);
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // The commands answer their own failures; the guard only keeps what is left out of C.
  guarded(
      "answering a file dialog",
      [&] {
        // Take the answer before the last reference to the dialog (and with it `data`) goes.
        auto* pending = static_cast<Pending*>(data);
        shell::DialogAnswer answer = std::move(pending->answer);
        PathForm form = pending->form;
        std::optional<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            std::string path = chosen_path(file, form);
            if (!path.empty()) chosen = std::move(path);
            g_object_unref(file);
          }
        }
        // The page had the keys before the dialog; it has them again, without a click.
        return_focus_to(gtk_native_dialog_get_transient_for(dialog));
        g_object_unref(dialog);
        dialog = nullptr;
        answer(std::move(chosen));
      },
      [&] {
        if (dialog) g_object_unref(dialog);
      });
}

void show(GtkFileChooserNative* dialog, shell::DialogAnswer answer, PathForm form = PathForm::display) {
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Pending{std::move(answer), form},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

GtkFileChooserNative* GtkDialogs::create(const char* title, GtkFileChooserAction action) const {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  return dialog;
}

void GtkDialogs::open_file(const shell::OpenFileRequest& request, shell::DialogAnswer answer) {
  GtkFileChooserNative* dialog = create(request.title.c_str(), GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!request.endings.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, shell::kAllowedFilterName);
    for (const auto& ending : request.endings) gtk_file_filter_add_suffix(filter, ending.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
    g_object_unref(filter);
  }
  show(dialog, std::move(answer));
}

void GtkDialogs::save_file(const shell::SaveFileRequest& request, shell::DialogAnswer answer) {
  GtkFileChooserNative* dialog = create(nullptr, GTK_FILE_CHOOSER_ACTION_SAVE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  start_in(chooser, request.start_folder);
  gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  show(dialog, std::move(answer), PathForm::raw);
}

void GtkDialogs::choose_folder(const shell::ChooseFolderRequest& request, shell::DialogAnswer answer) {
  GtkFileChooserNative* dialog = create(request.title.c_str(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  start_in(GTK_FILE_CHOOSER(dialog), request.start_folder);
  show(dialog, std::move(answer));
}

}  // namespace bw::gtk
