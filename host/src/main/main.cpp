// Start-up: configuration, process control, command table, setup step, event loop.
#include <chrono>
#include <cstdio>
#include <memory>

#include "bridge/dispatcher.hpp"
#include "files/byte_runs.hpp"
#include "files/file_commands.hpp"
#include "files/work_file_commands.hpp"
#include "main/app_config.hpp"
#include "relay/relay_commands.hpp"
#include "relay/session_refresh.hpp"
#include "relay/start_session.hpp"
#include "resources/embedded.hpp"
#include "secure_store/file_key_store.hpp"
#include "secure_store/secret_service_key_store.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/gtk/glib_executor.hpp"
#include "shell/gtk/glib_paths.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/work_clipboard.hpp"
#include "shell/gtk/xdg_opener.hpp"
#include "shell/notification_commands.hpp"
#include "shell/realtime_scheduling.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/shell_commands.hpp"
#include "state/app_paths.hpp"
#include "state/session_commands.hpp"
#include "state/session_store.hpp"
#include "updater/updater_commands.hpp"

namespace {
// How long a quit waits for the session store's work under way (a renewal's answer).
constexpr std::chrono::seconds kSessionSettleLimit{5};
}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the engine's threads then inherit the rule (see the header).
  if (!bw::shell::leave_realtime_to_the_desktop())
    std::fprintf(stderr, "brushwell: could not keep threads off real-time scheduling\n");
  auto config = bw::app::assemble_config(bw::app::parse_launch_options(argc, argv));
  if (!config) {
    std::fprintf(stderr, "brushwell: invalid configuration: %s\n", config.error().c_str());
    return 101;
  }
  const std::string app_id = config->app_id;

  bw::gtk::GtkApp app(bw::gtk::GtkAppSettings{config->product_name, config->version, config->app_id,
                                              config->gateway_url, config->front_end_entry, config->automation,
                                              config->tasks_reload_ms},
                      bw::resources::embedded_ui_files());
  bw::gtk::GlibExecutor executor;
  bw::bridge::Dispatcher dispatcher(executor);

  auto config_dir = bw::state::resolve_app_config_dir(app_id);
  bw::secure_store::SecretServiceKeyStore secret_service(app_id);
  bw::secure_store::FileKeyStore key_file(config_dir ? *config_dir / "session.key" : std::filesystem::path());
  bw::secure_store::SecureStore secure({&secret_service, &key_file});
  bw::state::SessionStore sessions(app_id, secure);
  // The page asks for the stored session first thing; let the keyring start looking now.
  sessions.prepare();
  bw::state::CommandContext context{app_id, config->version, sessions};

  // Test runs may script the dialogs' answers; every other start uses the platform's dialogs.
  std::unique_ptr<bw::shell::Dialogs> dialogs;
  if (!config->scripted_dialogs.empty()) {
    auto scripted = bw::shell::ScriptedDialogs::load(config->scripted_dialogs);
    if (!scripted) {
      std::fprintf(stderr, "brushwell: invalid configuration: %s\n", scripted.error().c_str());
      return 101;
    }
    dialogs = std::make_unique<bw::shell::ScriptedDialogs>(std::move(scripted).value());
  } else {
    dialogs = std::make_unique<bw::gtk::GtkDialogs>([&app] { return app.find_window(bw::shell::kMainWindowLabel); });
  }
  bw::gtk::XdgOpener opener;
  bw::gtk::GlibWellKnownPaths paths;
  // Declared after the executor: it goes first, once the workers that write its files have stopped.
  bw::files::ByteRuns byte_runs(executor);
  // What the user chose or dropped in this run: the only files the page may read or upload.
  bw::files::HandedPaths handed_paths;
  bw::files::FileCommandContext file_context{app_id, *dialogs, opener, paths, byte_runs, handed_paths};

  bw::shell::register_shell_operations(dispatcher, app);
  bw::state::register_commands(dispatcher, context);
  bw::gtk::GtkNotifier notifier(app);
  bw::shell::NotificationCommandContext notification_context{app_id, notifier};
  bw::shell::register_notification_commands(dispatcher, notification_context);
  bw::files::register_file_commands(dispatcher, file_context);
  bw::gtk::GtkPictureClipboard clipboard([&app] { return app.find_window(bw::shell::kMainWindowLabel); });
  bw::files::WorkFileContext work_file_context{app_id, byte_runs, clipboard};
  bw::files::register_work_file_commands(dispatcher, work_file_context);
  bw::relay::register_relay_commands(dispatcher, {config->gateway_url, handed_paths},
                                     [&executor, &app](const std::string& event, nlohmann::json payload) {
                                       executor.run_on_main(
                                           [&app, event, payload = std::move(payload)] { app.emit(event, payload); });
                                     });
  bw::relay::register_session_refresh(dispatcher, executor, sessions, config->gateway_url);
  // Declared after the executor: its fetch may still be under way when the executor stops.
  bw::relay::StartSession start_session(executor, sessions, config->gateway_url, config->version);
  start_session.begin();
  app.set_start_data([&start_session]() -> std::optional<std::string> {
    auto data = start_session.take();
    if (!data) return std::nullopt;
    return data->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  });
  std::error_code no_executable;
  auto update_settings =
      bw::app::updater_settings(*config, std::filesystem::read_symlink("/proc/self/exe", no_executable));
  bw::updater::UpdaterCommandContext updater_context{
      update_settings, executor, app, [&app, tree = update_settings.tree](const std::filesystem::path& installed) {
        // An install needs a tree, so `tree` is set whenever this runs.
        app.set_relaunch_executable(installed.string(),
                                    tree ? bw::updater::start_previous_version(*tree) : bw::shell::StartInstead());
      }};
  bw::updater::register_updater_commands(dispatcher, updater_context);
  app.set_dispatcher(&dispatcher);
  app.set_byte_runs(&byte_runs);
  app.set_handed_paths(&handed_paths);
  // Work still running uses the objects above: it stops and is waited for before they go.
  app.set_shutdown_step([&executor, &sessions] {
    // A session being renewed or stored is let finish, for a few seconds at most: a renewal
    // whose answer were dropped here would leave only a spent refresh token behind.
    bw::gtk::run_main_until([&sessions] { return sessions.idle(); }, kSessionSettleLimit);
    executor.shut_down();
  });
  app.set_setup_step([](bw::gtk::GtkApp& shell) -> bw::Result<void> {
    if (!shell.has_window(bw::shell::kMainWindowLabel)) return bw::fail("main window not found");
    return shell.maximize(bw::shell::kMainWindowLabel);
  });
  return app.run(argc > 0 ? argv[0] : "brushwell");
}
