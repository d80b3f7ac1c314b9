// WebDriver's hook-up in automation runs: the session learns the application, and its first
// new web view is the main window's.
#include <cstdio>

#include "shell/gtk/gtk_app.hpp"

namespace bw::gtk {

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->settings_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->settings_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), self);
}

WebKitWebView* GtkApp::on_automation_web_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (!app->main_view_handed_to_automation_ && app->main_view_) {
    app->main_view_handed_to_automation_ = true;
    return app->main_view_;
  }
  return nullptr;
}

}  // namespace bw::gtk
