#include "shell/gtk/glib_paths.hpp"

#include <glib.h>

#include "shell/start_folder.hpp"

namespace bw::gtk {

std::optional<std::string> GlibWellKnownPaths::downloads_dir() const {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured && *configured) return std::string(configured);
  // Without user-dirs.dirs GLib names no downloads folder, though most homes have one.
  return shell::home_downloads_folder(g_get_home_dir());
}

}  // namespace bw::gtk
