// The web context, its network session, and the web views made in it.
#include "common/json_text.hpp"
#include "shell/app_origin.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "state/app_paths.hpp"

namespace bw::gtk {

// Must run before new_web_view, which reads the context and, outside automation, the network
// session set up here.
void GtkApp::prepare_web_context() {
  context_ = webkit_web_context_new();
  // The handler gets this object as a bare pointer with no destroy notification, so the
  // application object has to outlive the context's requests.
  webkit_web_context_register_uri_scheme(context_, shell::kAppScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kAppScheme);
  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    // Leaves network_session_ unset: under automation new_web_view takes the session from the
    // context, so nothing is resolved in the user's data directory.
    return;
  }
  // Local storage and cookies live under the application's data directory and persist.
  auto data_dir = state::resolve_app_data_dir(settings_.app_id);
  auto cache_dir = state::resolve_app_cache_dir(settings_.app_id);
  std::string data = data_dir ? (*data_dir / "webview").string() : std::string();
  std::string cache = cache_dir ? (*cache_dir / "webview").string() : std::string();
  // A directory that could not be resolved is passed as null, which leaves WebKit to its default
  // location.
  network_session_ =
      webkit_network_session_new(data.empty() ? nullptr : data.c_str(), cache.empty() ? nullptr : cache.c_str());
}

WebKitWebView* GtkApp::new_web_view(bool with_bridge) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, shell::kBridgeHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + shell::kBridgeHandlerName).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    if (settings_.automation) {
      // Test runs point the page at their own gateway; the value is data, not code.
      nlohmann::json overrides{{"gatewayUrl", settings_.gateway_url}};
      if (settings_.tasks_reload_ms > 0) overrides["tasksReloadMs"] = settings_.tasks_reload_ms;
      // JSON text is a valid script expression, so quotes in the gateway address stay escaped
      // inside the string. Injecting at document start sets the object before the page's own
      // scripts run, and only in the top frame.
      std::string source = "globalThis.__BRUSHWELL_OVERRIDES__ = " + to_json_text(overrides) + ";";
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  WebKitNetworkSession* session =
      settings_.automation ? webkit_web_context_get_network_session_for_automation(context_) : network_session_;
  // The context and session can be given only at construction, hence g_object_new with properties.
  // The view comes back with a floating reference, which the container it is put into takes over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            settings_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  return view;
}

}  // namespace bw::gtk
