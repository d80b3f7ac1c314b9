#include "shell/gtk/glib_paths.hpp"

#include <glib.h>

namespace bw::gtk {

std::optional<std::string> GlibWellKnownPaths::downloads_dir() const {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  char* display = g_filename_display_name(dir);
  std::string out = display;
  g_free(display);
  return out;
}

}  // namespace bw::gtk
