#include "shell/gtk/gtk_app.hpp"

#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/heap_trim.hpp"
#include "common/json_text.hpp"
#include "common/system_error.hpp"
#include "resources/content_policy.hpp"
#include "shell/byte_text.hpp"
#include "shell/gtk/file_drop_target.hpp"
#include "shell/gtk/page_menus.hpp"
#include "shell/gtk/payment_window.hpp"
#include "state/app_paths.hpp"

namespace bw::gtk {

using nlohmann::json;

namespace {

struct BytesOwner {
  std::string content;
};

void free_owned_string(gpointer data) { delete static_cast<BytesOwner*>(data); }

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& body,
                        const char* content_type, const std::string* content_policy = nullptr) {
  auto* owner = new BytesOwner{body};
  GBytes* bytes = g_bytes_new_with_free_func(owner->content.data(), owner->content.size(), free_owned_string, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (content_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string cache_dir(const std::string& app_id) {
  if (const char* value = std::getenv("XDG_CACHE_HOME"); value && *value == '/')
    return std::string(value) + "/" + app_id;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/" + app_id;
  return {};
}

// GTK 4 has no window placement call; on X11 the window is moved once it is mapped.
void center_on_map(GtkWidget* widget, gpointer) {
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
  int x = area.x + std::max(0, (area.width - width) / 2);
  int y = area.y + std::max(0, (area.height - height) / 2);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x, y);
}

// A link the user followed to a web address opens in the system browser; nothing else
// leaves the application.
void open_in_browser_if_followed(WebKitNavigationAction* action, const std::string& uri) {
  if (!webkit_navigation_action_is_user_gesture(action)) return;
  if (!starts_with(uri, "https://") && !starts_with(uri, "http://")) return;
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
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (starts_with(uri, std::string(kAppOrigin) + "/") || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  open_in_browser_if_followed(action, uri);
  return TRUE;
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

bridge::BinaryArgs binary_properties(JSCValue* message) {
  bridge::BinaryArgs out;
  JSCValue* binary = jsc_value_object_get_property(message, "binary");
  if (binary && jsc_value_is_object(binary)) {
    gchar** names = jsc_value_object_enumerate_properties(binary);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(binary, *name);
      if (item && jsc_value_is_typed_array(item)) {
        gsize length = 0;
        auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(item, &length));
        gsize element = jsc_value_typed_array_get_type(item) == JSC_TYPED_ARRAY_UINT8 ||
                                jsc_value_typed_array_get_type(item) == JSC_TYPED_ARRAY_UINT8_CLAMPED ||
                                jsc_value_typed_array_get_type(item) == JSC_TYPED_ARRAY_INT8
                            ? 1
                            : 0;
        if (element == 1) out[*name] = bridge::Bytes::from_vector(std::vector<std::uint8_t>(data, data + length));
      } else if (item && jsc_value_is_string(item)) {
        // WebKit's message channel turns typed arrays into plain objects, so the page sends
        // byte runs as byte texts (shell/byte_text.hpp).
        GBytes* text = jsc_value_to_string_as_bytes(item);
        gsize size = 0;
        const char* chars = static_cast<const char*>(g_bytes_get_data(text, &size));
        if (auto bytes = bytes_from_byte_text(std::string_view(chars, size)))
          out[*name] = bridge::Bytes::from_vector(std::move(*bytes));
        g_bytes_unref(text);
      }
      if (item) g_object_unref(item);
    }
    g_strfreev(names);
  }
  if (binary) g_object_unref(binary);
  return out;
}

constexpr const char kByteRunPath[] = "/byte-run/";
// How often the heap is checked for freed memory to give back.
constexpr guint kHeapTrimSeconds = 2;

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Internal Server Error";
  }
}

using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;

// Reads a chunk request's body off the main thread (GIO reads a stream that cannot be
// polled on its own workers) and hands the bytes back on the main thread.
void read_chunk_body(const HeldRequest& request, std::size_t limit,
                     std::function<void(Result<std::string>)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request.get());
  if (!stream) return done(std::string());
  struct Reading {
    std::string buffer;
    std::function<void(Result<std::string>)> done;
    HeldRequest request;
  };
  auto* reading = new Reading{std::string(limit + 1, '\0'), std::move(done), request};
  g_input_stream_read_all_async(
      stream, reading->buffer.data(), reading->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
        gsize count = 0;
        GError* error = nullptr;
        g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &count, &error);
        g_object_unref(source);
        // Entered from GLib: nothing may be thrown back at it.
        try {
          if (error) {
            std::string text = error->message;
            g_error_free(error);
            return reading->done(fail(text));
          }
          reading->buffer.resize(count);
          reading->done(std::move(reading->buffer));
        } catch (...) {
          std::fprintf(stderr, "brushwell: a byte chunk could not be taken\n");
        }
      },
      reading);
}

}  // namespace

GtkApp::GtkApp(AppConfig config, EmbeddedTable resources)
    : config_(std::move(config)), resources_(resources), content_policy_(content_security_policy(config_.gateway_url)) {
  // ibus's default asynchronous key handling lets later keys overtake earlier ones on their
  // way into the web view (typed text comes out scrambled); its synchronous mode keeps the
  // order and still composes. A value the user set is left as it is.
  g_setenv("IBUS_ENABLE_SYNC_MODE", "1", FALSE);
  // Every window of the process, the file dialogs included, carries the application id
  // (Wayland's app_id, X11's WM_CLASS), so docks and the desktop entry group them together.
  g_set_prgname(config_.app_id.c_str());
  // Notification services show this name as the sender.
  g_set_application_name(config_.product_name.c_str());
  app_ = gtk_application_new(config_.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
}

GtkApp::~GtkApp() {
  if (context_) g_object_unref(context_);
  if (network_session_) g_object_unref(network_session_);
  if (app_) g_object_unref(app_);
}

int GtkApp::run(const std::string& argv0) {
  argv0_ = argv0;
  char* argv[] = {argv0_.data(), nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, argv);
  if (shutdown_) shutdown_();
  if (!relaunch_target_.empty()) {
    // The same process id goes on with the new program; descriptors opened close-on-exec
    // (the display, the web processes' channels) close with the old one.
    std::vector<std::string> next{relaunch_executable_.empty() ? argv0_ : relaunch_target_};
    if (config_.automation) next.push_back("--automation");
    std::string why = replace_process(relaunch_target_, std::move(next), relaunch_instead_);
    std::fprintf(stderr, "brushwell: relaunch failed: %s\n", why.c_str());
    return 1;
  }
  return status != 0 ? status : exit_code_;
}

void GtkApp::on_activate(GtkApplication*, gpointer self) {
  // Entered from GLib: a throw while the window is made is a failed start, reported as such.
  try {
    static_cast<GtkApp*>(self)->activate();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.what());
    std::fflush(stderr);
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "Failed to setup app\n");
    std::fflush(stderr);
    std::abort();
  }
}

void GtkApp::activate() {
  if (GtkWindow* main = find_window(kMainWindowLabel)) {
    gtk_window_present(main);
    return;
  }
  install_actions();
  prepare_web_context();
  create_main_window();
  trim_heap_when_idle();
  if (setup_) {
    auto done = setup_(*this);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
  // Shown once the setup step has sized it: a window first drawn at its default size and
  // then maximised would draw its first frames twice.
  if (GtkWindow* main = find_window(kMainWindowLabel)) gtk_window_present(main);
}

void GtkApp::trim_heap_when_idle() {
  // Each frame of the window takes and frees buffers of several MiB; while it draws, they are
  // reused from the heap. Once it has stood still for a while, what start-up, saves and relays
  // freed goes back to the system (the check is a few microseconds; a trim happens only when
  // 8 MiB or more lie free, so an idle window is trimmed once).
  GtkWindow* main = find_window(kMainWindowLabel);
  if (!main) return;
  g_signal_connect(main, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer self) {
                     GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
                     g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer app) {
                                        static_cast<GtkApp*>(app)->last_frame_us_ = g_get_monotonic_time();
                                      }),
                                      self);
                   }),
                   this);
  g_timeout_add_seconds(kHeapTrimSeconds, +[](gpointer self) -> gboolean {
    auto* app = static_cast<GtkApp*>(self);
    // Not during a save either: its workers allocate the whole time, and a trim beside them
    // held the loop for up to 160 ms.
    bool saving = app->byte_runs_ && !app->byte_runs_->empty();
    if (!saving && g_get_monotonic_time() - app->last_frame_us_ >= gint64{kHeapTrimSeconds} * G_USEC_PER_SEC)
      trim_free_heap();
    return G_SOURCE_CONTINUE;
  }, this);
}

void GtkApp::install_actions() {
  static const GActionEntry app_actions[] = {
      {"quit", [](GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }, nullptr,
       nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app_), app_actions, G_N_ELEMENTS(app_actions), app_);
  const char* quit[] = {"<Control>q", nullptr};
  const char* close[] = {"<Control>w", nullptr};
  const char* fullscreen[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit);
  gtk_application_set_accels_for_action(app_, "win.close", close);
  gtk_application_set_accels_for_action(app_, "win.fullscreen", fullscreen);
}

void GtkApp::prepare_web_context() {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kAppScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    return;
  }
  // Local storage and cookies live under the application's data directory and persist.
  auto data_dir = resolve_app_data_dir(config_.app_id);
  std::string data = data_dir ? (*data_dir / "webview").string() : std::string();
  std::string cache = cache_dir(config_.app_id);
  network_session_ = webkit_network_session_new(data.empty() ? nullptr : data.c_str(),
                                                cache.empty() ? nullptr : (cache + "/webview").c_str());
}

WebKitWebView* GtkApp::new_web_view(bool with_bridge) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    if (config_.automation) {
      // Test runs point the page at their own gateway; the value is data, not code.
      std::string source =
          "globalThis.__BRUSHWELL_OVERRIDES__ = " + to_json_text(json{{"gatewayUrl", config_.gateway_url}}) + ";";
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  WebKitNetworkSession* session =
      config_.automation ? webkit_web_context_get_network_session_for_automation(context_) : network_session_;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  return view;
}

void GtkApp::create_main_window() {
  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), config_.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 960);
  static const GActionEntry window_actions[] = {
      {"close", [](GSimpleAction*, GVariant*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }, nullptr, nullptr,
       nullptr, {}},
      {"fullscreen",
       [](GSimpleAction*, GVariant*, gpointer w) {
         if (gtk_window_is_fullscreen(GTK_WINDOW(w)))
           gtk_window_unfullscreen(GTK_WINDOW(w));
         else
           gtk_window_fullscreen(GTK_WINDOW(w));
       },
       nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions, G_N_ELEMENTS(window_actions), window);

  main_view_ = new_web_view(true);
  g_signal_connect(main_view_, "decide-policy", G_CALLBACK(on_main_policy), this);
  g_signal_connect(main_view_, "notify::title", G_CALLBACK(on_title_changed), window);
  g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     g_application_quit(G_APPLICATION(static_cast<GtkApp*>(self)->app_));
                   }),
                   this);
  // Byte runs the page was sending end with the page that sent them.
  auto abandon_runs = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->byte_runs_) app->byte_runs_->abandon_all();
  };
  g_signal_connect(main_view_, "web-process-terminated", G_CALLBACK(abandon_runs), this);
  g_signal_connect(main_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* app = static_cast<GtkApp*>(self);
                     if (app->byte_runs_) app->byte_runs_->abandon_all();
                   }),
                   this);
  attach_page_menus(main_view_);
  attach_file_drop_target(GTK_WIDGET(main_view_), handed_paths_,
                          [this](const std::string& event, const json& payload) { emit(event, payload); });
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(main_view_));
  windows_[kMainWindowLabel] = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // Notifications still on their way to the page find no view once it has gone.
                     auto* self = static_cast<GtkApp*>(data);
                     self->main_view_ = nullptr;
                     self->windows_.erase(kMainWindowLabel);
                   }),
                   this);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     // Closing the main window ends the application, payment windows included.
                     g_application_quit(G_APPLICATION(static_cast<GtkApp*>(self)->app_));
                     return FALSE;
                   }),
                   this);
  webkit_web_view_load_uri(main_view_, app_url("/" + config_.front_end_entry).c_str());
}

std::string GtkApp::app_url(const std::string& path) const { return std::string(kAppOrigin) + path; }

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

void GtkApp::create_window(const WindowOptions& options) {
  // The page asks for windows only to pay in; each is held to a payment page's limits.
  WebKitWebView* view = new_web_view(false);
  GtkWidget* window = GTK_WIDGET(new_payment_window(app_, view, options));
  if (options.center) g_signal_connect(window, "map", G_CALLBACK(center_on_map), nullptr);
  windows_[options.label] = GTK_WINDOW(window);
  if (config_.automation) automation_views_[options.label] = view;

  struct Destroyed {
    GtkApp* app;
    std::string label;
  };
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* info = static_cast<Destroyed*>(data);
        info->app->forget_window(info->label);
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

void GtkApp::forget_window(const std::string& label) {
  windows_.erase(label);
  automation_views_.erase(label);
  emit("window-destroyed", json{{"label", label}});
}

std::optional<bool> GtkApp::is_maximized(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  return gtk_window_is_maximized(window) != FALSE;
}

std::optional<WindowSize> GtkApp::inner_size(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  return WindowSize{gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
}

std::optional<std::string> GtkApp::title(const std::string& label) const {
  GtkWindow* window = find_window(label);
  if (!window) return std::nullopt;
  const char* text = gtk_window_get_title(window);
  return std::string(text ? text : "");
}

void GtkApp::emit(const std::string& event, const json& payload) {
  if (!main_view_) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", to_json_text(payload).c_str());
  webkit_web_view_call_async_javascript_function(
      main_view_, "window.__BRUSHWELL_NATIVE__ && window.__BRUSHWELL_NATIVE__.emit(event, payload);", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

Result<void> GtkApp::relaunch() {
  // After an update the installed executable takes over; otherwise this program again, by
  // its own inode, wherever its file has been moved since.
  std::string target = relaunch_executable_.empty() ? "/proc/self/exe" : relaunch_executable_;
  if (::access(target.c_str(), X_OK) != 0) return fail(g_strerror(errno));
  relaunch_target_ = target;
  exit(0);
  return {};
}

bool GtkApp::bridge_allowed() const {
  if (!main_view_) return false;
  const char* uri = webkit_web_view_get_uri(main_view_);
  return uri && starts_with(uri, std::string(kAppOrigin) + "/");
}

gboolean GtkApp::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Answers exactly once, whatever the outcome's size.
  auto answered = std::make_shared<bool>(false);
  auto answer = [reply, context, answered](const bridge::Outcome& outcome) {
    if (*answered) return;
    *answered = true;
    std::string text;
    try {
      text = bridge::reply_text(outcome);
    } catch (...) {
      text = R"({"error":"the answer is too large to send","ok":false})";
    }
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // WebKit calls in from C: nothing may be thrown back at it. A message whose decoding
  // throws (a byte run too large for memory) is answered as a failure.
  try {
    if (!self->dispatcher_ || !self->bridge_allowed()) {
      answer(fail("the bridge answers only the application's own pages"));
      return TRUE;
    }
    if (!jsc_value_is_object(message)) {
      answer(fail("invalid bridge message"));
      return TRUE;
    }
    auto command = string_property(message, "cmd");
    if (!command) {
      answer(fail("invalid bridge message"));
      return TRUE;
    }
    self->dispatcher_->call(*command, string_property(message, "args"), binary_properties(message), answer);
  } catch (const std::bad_alloc&) {
    answer(fail(system_error_text(ENOMEM)));
  } catch (...) {
    answer(fail("invalid bridge message"));
  }
  return TRUE;
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // Entered from WebKit, where nothing may be thrown.
  try {
    static_cast<GtkApp*>(data)->serve(request);
  } catch (...) {
    finish_with_status(request, 500, "Internal Server Error", "Internal Server Error", "text/plain; charset=utf-8");
  }
}

void GtkApp::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (byte_runs_ && raw_path && starts_with(raw_path, kByteRunPath) && method && std::strcmp(method, "POST") == 0 &&
      starts_with(uri, std::string(kAppOrigin) + "/")) {
    receive_chunk(request, raw_path);
    return;
  }
  // The application's pages are the main window's alone: a page in any other window (a
  // payment provider's) gets nothing from this scheme.
  if (!main_view_ || webkit_uri_scheme_request_get_web_view(request) != main_view_) {
    finish_with_status(request, 403, "Forbidden", "Forbidden", "text/plain; charset=utf-8");
    return;
  }
  const EmbeddedFile* file = nullptr;
  if (starts_with(uri, std::string(kAppOrigin) + "/") || uri == kAppOrigin)
    file = find_embedded_file(resources_, raw_path ? raw_path : "/");
  if (!file) {
    finish_with_status(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
    return;
  }
  auto content = decompress_embedded_file(*file);
  if (!content) {
    finish_with_status(request, 500, "Internal Server Error", content.error(), "text/plain; charset=utf-8");
    return;
  }
  finish_with_status(request, 200, "OK", *content, file->content_type, &content_policy_);
}

void GtkApp::set_byte_runs(files::ByteRuns* runs) {
  byte_runs_ = runs;
  // A page that stops sending mid-run is not waited for: its call fails and its file goes.
  g_timeout_add_seconds(5, +[](gpointer self) -> gboolean {
    auto* app = static_cast<GtkApp*>(self);
    if (app->byte_runs_ && !app->byte_runs_->empty()) app->byte_runs_->expire_idle();
    return G_SOURCE_CONTINUE;
  }, this);
}

void GtkApp::receive_chunk(WebKitURISchemeRequest* request, const std::string& path) {
  auto answer_now = [request](int status, const std::string& text) {
    finish_with_status(request, status, reason_phrase(status), text, "text/plain; charset=utf-8");
  };
  // /byte-run/<reference>/<offset>
  std::string rest = path.substr(std::strlen(kByteRunPath));
  auto slash = rest.find('/');
  files::ChunkRequest chunk;
  std::uint64_t offset = 0;
  const char* digits = slash == std::string::npos ? nullptr : rest.c_str() + slash + 1;
  auto parsed = digits ? std::from_chars(digits, rest.c_str() + rest.size(), offset) : std::from_chars_result{};
  if (!digits || parsed.ec != std::errc() || parsed.ptr != rest.c_str() + rest.size() || slash == 0)
    return answer_now(400, files::kByteRunUnknown);
  chunk.reference = rest.substr(0, slash);
  chunk.offset = offset;
  chunk.from_main_view = webkit_uri_scheme_request_get_web_view(request) == main_view_ && bridge_allowed();
  // Decided on what the page declared, before the body is touched: WebKit cannot hand over
  // some bodies (a Blob's ends the process), and the page's own sender never posts one.
  if (chunk.from_main_view) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    if (!type || std::strcmp(type, files::kByteRunContentType) != 0) return answer_now(415, files::kByteRunBadRequest);
  }
  HeldRequest held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
  byte_runs_->receive(
      chunk,
      [held](std::size_t limit, std::function<void(Result<std::string>)> done) {
        read_chunk_body(held, limit, std::move(done));
      },
      [held](int status, const std::string& text) {
        finish_with_status(held.get(), status, reason_phrase(status), text, "text/plain; charset=utf-8");
      });
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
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
