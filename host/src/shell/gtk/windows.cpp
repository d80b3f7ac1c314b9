// The main window and the windows the page opens to pay in, and the list of them by label.
#include <gdk/x11/gdkx.h>

#include <algorithm>

#include "shell/app_origin.hpp"
#include "shell/gtk/app_actions.hpp"
#include "shell/gtk/file_drop_target.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/page_menus.hpp"
#include "shell/gtk/payment_window.hpp"

namespace bw::gtk {

using nlohmann::json;

namespace {

// GTK 4 has no window placement call; on X11 the window is moved once it is mapped.
void center_on_map(GtkWidget* widget, gpointer) noexcept {
  // Centres the window on the monitor its surface is on. It has to wait for the map signal, since
  // there is no surface to move earlier; on other display systems than X11 it leaves placement
  // alone.
  GdkDisplay* display = gtk_widget_get_display(widget);
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_X11_DISPLAY(display)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  // Monitor coordinates share one desktop, so its origin is added: a 480 by 640 window on a 1920
  // by 1080 monitor starting at x 1920, y 0 goes to 2640, 220. A window larger than the monitor
  // has a negative margin, which the clamp turns into 0 so the top left corner stays visible.
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) noexcept {
  // A page without a title keeps the one the window has, at first the product name.
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

}  // namespace

// Builds the window and its view, connects the handlers, and loads the page last, so that the
// first navigation already passes the policy and the first load is seen by watch_main_view.
void GtkApp::create_main_window() {
  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), settings_.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 960);
  install_window_actions(GTK_WINDOW(window));

  main_view_ = new_web_view(true);
  attach_main_navigation_policy(main_view_);
  g_signal_connect(main_view_, "notify::title", G_CALLBACK(on_title_changed), window);
  watch_main_view();
  attach_page_menus(main_view_);
  attach_file_drop_target(GTK_WIDGET(main_view_), handed_paths_,
                          [this](const std::string& event, const json& payload) { emit(event, payload); });
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(main_view_));
  // The map holds plain pointers and no references; the destroy handler below removes the entry,
  // so a lookup does not return a window that is gone.
  windows_[shell::kMainWindowLabel] = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // Notifications still on their way to the page find no view once it has gone.
                     auto* self = static_cast<GtkApp*>(data);
                     self->main_view_ = nullptr;
                     guarded("closing the main window", [self] { self->windows_.erase(shell::kMainWindowLabel); });
                   }),
                   this);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) noexcept -> gboolean {
                     // Closing the main window ends the application, payment windows included.
                     g_application_quit(G_APPLICATION(static_cast<GtkApp*>(self)->app_));
                     // FALSE lets GTK go on with its default handling, which destroys the window.
                     return FALSE;
                   }),
                   this);
  webkit_web_view_load_uri(main_view_, shell::app_url("/" + settings_.front_end_entry).c_str());
}

void GtkApp::watch_main_view() {
  g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) noexcept {
                     g_application_quit(G_APPLICATION(static_cast<GtkApp*>(self)->app_));
                   }),
                   this);
  // Byte runs the page was sending end with the page that sent them.
  auto abandon_runs = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    guarded("ending the page's byte runs", [app] {
      if (app->byte_runs_) app->byte_runs_->abandon_all();
    });
  };
  // A crashed web process may be followed by no new load, so its runs are ended here as well as on
  // load-changed.
  g_signal_connect(main_view_, "web-process-terminated", G_CALLBACK(abandon_runs), this);
  g_signal_connect(main_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // Only the start of a load counts, as the later stages belong to the page
                     // that may already be sending. The very first load comes through here too,
                     // hence the null check on the runs.
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* app = static_cast<GtkApp*>(self);
                     guarded("ending the page's byte runs", [app] {
                       if (app->byte_runs_) app->byte_runs_->abandon_all();
                     });
                   }),
                   this);
}

// Returns a borrowed pointer, or null for an unknown label; the methods below turn that null into
// their own failure or empty result.
GtkWindow* GtkApp::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<void> GtkApp::maximize(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (!window) return fail("window not found");
  gtk_window_maximize(window);
  return {};
}

bool GtkApp::has_window(const std::string& label) const { return find_window(label) != nullptr; }

// Opens a window around a view without the bridge, so its page cannot call the host. The window is
// registered and its destroy handler connected before the load starts, and the event goes out
// last, when a lookup by the new label already succeeds.
void GtkApp::create_window(const shell::WindowOptions& options) {
  // The page asks for windows only to pay in; each is held to a payment page's limits.
  WebKitWebView* view = new_web_view(false);
  GtkWidget* window = GTK_WIDGET(new_payment_window(app_, view, options));
  if (options.center) g_signal_connect(window, "map", G_CALLBACK(center_on_map), nullptr);
  windows_[options.label] = GTK_WINDOW(window);
  if (settings_.automation) automation_views_[options.label] = view;

  struct Destroyed {
    GtkApp* app;
    std::string label;
  };
  // The handler needs a label of its own, as the options may be gone by the time the window
  // closes. GLib runs the deleter when the connection is dropped, so the data lasts through the
  // handler.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* info = static_cast<Destroyed*>(data);
        guarded("closing a window", [info] { info->app->forget_window(info->label); });
      }),
      new Destroyed{this, options.label}, [](gpointer data, GClosure*) { delete static_cast<Destroyed*>(data); },
      GConnectFlags{});

  webkit_web_view_load_uri(view, options.url.c_str());
  if (options.focus)
    gtk_window_present(GTK_WINDOW(window));
  else
    gtk_widget_set_visible(window, TRUE);
  emit("window-created", json{{"label", options.label}});
}

// Both entries go before the event is sent, so whoever reacts to it no longer finds the label. The
// label passed in is the signal data's copy, not the map's key, and stays valid after the erase.
void GtkApp::forget_window(const std::string& label) {
  windows_.erase(label);
  automation_views_.erase(label);
  emit("window-destroyed", json{{"label", label}});
}

// An empty result means that no such window exists, which callers can tell from a window that is
// not maximized.
std::optional<bool> GtkApp::is_maximized(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  return gtk_window_is_maximized(window) != FALSE;
}

std::optional<shell::WindowSize> GtkApp::inner_size(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  // These are GTK's logical pixels, not device pixels, and they are 0 until the window has first
  // been laid out.
  return shell::WindowSize{gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
}

std::optional<std::string> GtkApp::title(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  const char* text = gtk_window_get_title(window);
  return std::string(text ? text : "");
}

}  // namespace bw::gtk
