/*
 * Registers the quit, close and fullscreen actions and binds their shortcuts. Quit sits on the
 * application and the other two on the window passed in, yet all the shortcuts are set on the
 * application and reach a window's actions through the "win." prefix.
 */
#include "shell/gtk/app_actions.hpp"

#include "shell/gtk/gtk_app.hpp"

namespace bw::gtk {

void install_app_actions(GtkApplication* app) {
  static const GActionEntry app_actions[] = {
      {"quit",
       [](GSimpleAction*, GVariant*, gpointer app) noexcept { g_application_quit(G_APPLICATION(app)); },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), app);
  const char* quit[] = {"<Control>q", nullptr};
  const char* close[] = {"<Control>w", nullptr};
  const char* fullscreen[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit);
  gtk_application_set_accels_for_action(app, "win.close", close);
  gtk_application_set_accels_for_action(app, "win.fullscreen", fullscreen);
}

void install_window_actions(GtkWindow* window) {
  static const GActionEntry window_actions[] = {
      {"close",
       [](GSimpleAction*, GVariant*, gpointer w) noexcept { gtk_window_close(GTK_WINDOW(w)); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"fullscreen",
       [](GSimpleAction*, GVariant*, gpointer w) noexcept {
         // The state is read from the window on each activation, so the action also leaves a full
         // screen that was entered some other way.
         if (gtk_window_is_fullscreen(GTK_WINDOW(w)))
           gtk_window_unfullscreen(GTK_WINDOW(w));
         else
           gtk_window_fullscreen(GTK_WINDOW(w));
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  // The window is the callbacks' user data, so its actions work on that window alone.
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions, G_N_ELEMENTS(window_actions), window);
}

void GtkApp::install_actions() { install_app_actions(app_); }

}  // namespace bw::gtk
