#pragma once
// The GTK 4 + WebKitGTK backend of the window shell: the application, the main
// window with the embedded user interface, secondary windows, and the bridge channel.
// Its members are defined by concern: gtk_app.cpp (lifecycle), app_actions.cpp,
// web_context.cpp, automation.cpp, windows.cpp, navigation_policy.cpp, bridge_channel.cpp,
// app_scheme.cpp, byte_run_endpoint.cpp and idle_heap_trim.cpp.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "bridge/dispatcher.hpp"
#include "files/byte_runs.hpp"
#include "files/handed_paths.hpp"
#include "resources/embedded.hpp"
#include "shell/gtk/gtk_settings.hpp"
#include "shell/process_exec.hpp"
#include "shell/window_shell.hpp"

namespace bw::gtk {

class GtkApp final : public shell::WindowShell {
 public:
  using SetupStep = std::function<Result<void>(GtkApp&)>;

  GtkApp(GtkAppSettings settings, resources::EmbeddedTable resources);
  ~GtkApp() override;

  void set_dispatcher(bridge::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // Where chunk requests of byte runs go (POST /byte-run/<reference>/<offset>).
  void set_byte_runs(files::ByteRuns* runs);
  // Where the paths of files dropped on the main view are recorded; set before run().
  void set_handed_paths(files::HandedPaths* paths) { handed_paths_ = paths; }
  // The JSON text written into the entry document for the page's first render; asked each
  // time the document is served, none leaves the document as built.
  void set_start_data(std::function<std::optional<std::string>()> data) { start_data_ = std::move(data); }
  void set_setup_step(SetupStep step) { setup_ = std::move(step); }
  // The executable a relaunch starts instead of this one (set once an update is installed),
  // and what to start when that one cannot be started.
  void set_relaunch_executable(std::string path, shell::StartInstead instead = {}) {
    relaunch_executable_ = std::move(path);
    relaunch_instead_ = std::move(instead);
  }
  // Runs once the event loop has ended, before a relaunch or the return from run().
  void set_shutdown_step(std::function<void()> step) { shutdown_ = std::move(step); }
  // Runs the event loop; answers the process exit status.
  int run(const std::string& argv0);

  GtkApplication* application() const { return app_; }
  GtkWindow* find_window(const std::string& label) const;
  Result<void> maximize(const std::string& label);

  // WindowShell
  bool has_window(const std::string& label) const override;
  void create_window(const shell::WindowOptions& options) override;
  std::optional<bool> is_maximized(const std::string& label) const override;
  std::optional<shell::WindowSize> inner_size(const std::string& label) const override;
  std::optional<std::string> title(const std::string& label) const override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void exit(int code) override;
  Result<void> relaunch() override;

 private:
  static void on_activate(GtkApplication* app, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);

  void activate();
  void serve(WebKitURISchemeRequest* request);
  void receive_chunk(WebKitURISchemeRequest* request, const std::string& path);
  void install_actions();
  void prepare_web_context();
  WebKitWebView* new_web_view(bool with_bridge);
  void create_main_window();
  void watch_main_view();
  void forget_window(const std::string& label);
  void trim_heap_when_idle();
  bool bridge_allowed() const;

  GtkAppSettings settings_;
  resources::EmbeddedTable resources_;
  bridge::Dispatcher* dispatcher_ = nullptr;
  files::ByteRuns* byte_runs_ = nullptr;
  files::HandedPaths* handed_paths_ = nullptr;
  std::function<std::optional<std::string>()> start_data_;
  // Sent with every document of the app scheme.
  std::string content_policy_;
  SetupStep setup_;
  std::function<void()> shutdown_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* network_session_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  bool main_view_handed_to_automation_ = false;
  // When the main window last drew a frame (monotonic microseconds).
  gint64 last_frame_us_ = 0;
  std::map<std::string, GtkWindow*> windows_;
  std::map<std::string, WebKitWebView*> automation_views_;
  std::string argv0_;
  int exit_code_ = 0;
  std::string relaunch_executable_;
  shell::StartInstead relaunch_instead_;
  // Set by relaunch(): run() replaces the process with it once the event loop has ended.
  std::string relaunch_target_;
};

}  // namespace bw::gtk
