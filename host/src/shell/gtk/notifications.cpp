/*
 * Sends desktop notifications through the GApplication and leads the user back to the matching
 * work when one is activated. The constructor registers an application-wide action with this
 * object as its callback data. Each notification carries its target string as that action's
 * parameter, and activating it raises the main window and emits the string to the page.
 */
#include "shell/gtk/notifications.hpp"

#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

GtkNotifier::GtkNotifier(GtkApp& app) : app_(app) {
  GSimpleAction* action = g_simple_action_new(kOpenWorkAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_open_work), this);
  g_action_map_add_action(G_ACTION_MAP(app_.application()), G_ACTION(action));
  // The action map holds its own reference, so the one from creation is given up.
  g_object_unref(action);
}

bool GtkNotifier::main_window_in_view() const {
  GtkWindow* window = app_.find_window(shell::kMainWindowLabel);
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_window_is_active(window)) return false;
  // Some window managers leave a minimised window the active one.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // A window that is not yet realized has no surface, so its state is not asked for.
  if (surface && GDK_IS_TOPLEVEL(surface) &&
      (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED))
    return false;
  return true;
}

void GtkNotifier::send(const shell::SystemNotification& notification) {
  GNotification* shown = g_notification_new(notification.title.c_str());
  if (!notification.body.empty()) g_notification_set_body(shown, notification.body.c_str());
  // Named after the application id, as the desktop entry's icon is.
  GIcon* icon = g_themed_icon_new(g_application_get_application_id(G_APPLICATION(app_.application())));
  g_notification_set_icon(shown, icon);
  g_object_unref(icon);
  // The "app." prefix addresses the application's action map, where the constructor put the
  // action; the notification takes over the floating string variant.
  g_notification_set_default_action_and_target_value(shown, (std::string("app.") + kOpenWorkAction).c_str(),
                                                     g_variant_new_string(notification.target.c_str()));
  // A later notification with the same id replaces the earlier one.
  g_application_send_notification(G_APPLICATION(app_.application()), notification.id.c_str(), shown);
  g_object_unref(shown);
}

void GtkNotifier::on_open_work(GSimpleAction*, GVariant* target, gpointer data) {
  auto* self = static_cast<GtkNotifier*>(data);
  guarded("opening a notification's work", [&] {
    GtkWindow* window = self->app_.find_window(shell::kMainWindowLabel);
    if (!window) return;
    gtk_window_present(window);
    const char* text = target ? g_variant_get_string(target, nullptr) : "";
    self->app_.emit(kOpenWorkEvent, nlohmann::json{{"target", text}});
  });
}

}  // namespace bw::gtk
