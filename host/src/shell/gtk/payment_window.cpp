#include "shell/gtk/payment_window.hpp"

#include <string>

#include "shell/gtk/guarded.hpp"
#include "shell/payment_page.hpp"

namespace bw::gtk {

namespace {

// What the window remembers, kept on the view: WebKit's signals arrive there.
struct PaymentView {
  std::string fixed_title;
  GtkWidget* notice = nullptr;  // a reference of its own
};

void free_payment_view(gpointer data) {
  auto* state = static_cast<PaymentView*>(data);
  g_object_unref(state->notice);
  delete state;
}

constexpr const char kStateKey[] = "brushwell-payment-view";

PaymentView* state_of(WebKitWebView* view) {
  return static_cast<PaymentView*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

// A line above the page says what was stopped, so a click that seems to do nothing is
// explained. The address is the page's and is shown as plain text.
void show_notice(WebKitWebView* view, const char* reason, const char* uri) noexcept {
  PaymentView* state = state_of(view);
  if (!state) return;
  guarded(
      "showing a payment window's notice",
      [&] {
        std::string text = reason;
        if (uri && *uri) text += std::string("：") + uri;
        gtk_label_set_text(GTK_LABEL(state->notice), text.c_str());
      },
      [&] { gtk_label_set_text(GTK_LABEL(state->notice), reason); });
  gtk_widget_set_visible(state->notice, TRUE);
}

const char* request_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    show_notice(view, "支付窗口不打开新窗口，已阻止", request_uri(decision));
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // Asked for every frame and every redirect, before anything is requested. A decision that
  // cannot be made refuses.
  const char* uri = request_uri(decision);
  bool allowed = guarded(
      "deciding a payment window's navigation", [uri] { return uri && shell::payment_window_may_load(uri); }, false);
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  show_notice(view, "支付窗口只打开 https 页面，已阻止", uri);
  return TRUE;
}

// window.open() and the like come here without a policy decision first.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) noexcept {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  show_notice(view, "支付窗口不打开新窗口，已阻止", uri);
  return nullptr;
}

// The title follows the page actually shown: it changes when a new page is committed, not
// while one is only being asked for.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  PaymentView* state = state_of(view);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (!state || !GTK_IS_WINDOW(root)) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Without a host the title would claim nothing; the fixed text alone is still true.
  guarded(
      "titling a payment window",
      [&] {
        gtk_window_set_title(GTK_WINDOW(root), shell::payment_window_title(state->fixed_title, uri ? uri : "").c_str());
      },
      [&] { gtk_window_set_title(GTK_WINDOW(root), state->fixed_title.c_str()); });
}

// Downloads are refused rather than asked about: the client learns a payment's outcome from
// the gateway, never from a file, and a provider's page that could raise save dialogs at will
// would be asking the user to store files they did not come for. The network session is
// shared, so each window stops only its own view's downloads.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer view) noexcept {
  if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(view)) return;
  webkit_download_cancel(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  show_notice(WEBKIT_WEB_VIEW(view), "支付窗口不保存文件，已阻止下载",
              request ? webkit_uri_request_get_uri(request) : nullptr);
}

// WebKit opens a connection to a clicked link's host (and to a page's preconnect hints) while
// the navigation is still being decided; a refused address must not be reached at all.
void stop_preconnecting(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "LinkPreconnect") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

GtkWindow* new_payment_window(GtkApplication* app, WebKitWebView* view, const shell::WindowOptions& options) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);

  GtkWidget* notice = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(notice), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(notice), 0);
  gtk_widget_set_margin_start(notice, 12);
  gtk_widget_set_margin_end(notice, 12);
  gtk_widget_set_margin_top(notice, 6);
  gtk_widget_set_margin_bottom(notice, 6);
  gtk_widget_set_visible(notice, FALSE);
  gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(column), notice);
  gtk_box_append(GTK_BOX(column), GTK_WIDGET(view));
  gtk_window_set_child(GTK_WINDOW(window), column);

  g_object_set_data_full(G_OBJECT(view), kStateKey, new PaymentView{options.title, GTK_WIDGET(g_object_ref(notice))},
                         free_payment_view);
  stop_preconnecting(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_object(view, "close", G_CALLBACK(gtk_window_destroy), window, G_CONNECT_SWAPPED);
  if (WebKitNetworkSession* session = webkit_web_view_get_network_session(view))
    g_signal_connect_object(session, "download-started", G_CALLBACK(on_download_started), view, GConnectFlags{});
  return GTK_WINDOW(window);
}

}  // namespace bw::gtk
