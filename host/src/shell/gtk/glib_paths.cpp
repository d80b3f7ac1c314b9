#include "shell/gtk/glib_paths.hpp"

#include <glib.h>

#include "shell/start_folder.hpp"

namespace bw::gtk {

std::optional<std::string> GlibWellKnownPaths::downloads_dir() const {
  std::string dir;
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured && *configured) {
    dir = configured;
  } else {
    // Without user-dirs.dirs GLib names no downloads folder, though most homes have one.
    auto fallback = home_downloads_folder(g_get_home_dir());
    if (!fallback) return std::nullopt;
    dir = *fallback;
  }
  char* display = g_filename_display_name(dir.c_str());
  std::string out = display;
  g_free(display);
  return out;
}

}  // namespace bw::gtk
