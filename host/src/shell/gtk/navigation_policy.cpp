#include "shell/gtk/navigation_policy.hpp"

#include <string>

#include "shell/app_origin.hpp"
#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

// A link the user followed to a web address opens in the system browser; nothing else
// leaves the application.
void open_in_browser_if_followed(WebKitNavigationAction* action, const std::string& uri) {
  if (!webkit_navigation_action_is_user_gesture(action)) return;
  if (!shell::is_web_address(uri)) return;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // The main window only ever shows the application's own pages: no foreign frames,
  // no navigation away, no pop-ups.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A decision that cannot be made refuses.
  std::string uri;
  if (!guarded(
          "deciding a navigation",
          [&] {
            uri = webkit_uri_request_get_uri(request);
            return true;
          },
          false)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell::main_view_may_show(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  guarded("opening a link", [&] { open_in_browser_if_followed(action, uri); });
  return TRUE;
}

}  // namespace

void attach_main_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_main_policy), nullptr);
}

}  // namespace bw::gtk
