#pragma once
// The application's and the main window's actions, and their shortcuts.
#include <gtk/gtk.h>

namespace bw::gtk {

// app.quit, and the shortcuts of every action.
void install_app_actions(GtkApplication* app);
// win.close and win.fullscreen on one window.
void install_window_actions(GtkWindow* window);

}  // namespace bw::gtk
