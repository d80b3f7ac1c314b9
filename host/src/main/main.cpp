// Start-up: configuration, process control, command table, setup step, event loop.
#include <cstdio>

#include "bridge/dispatcher.hpp"
#include "main/app_config.hpp"
#include "main/commands.hpp"
#include "main/shell_commands.hpp"
#include "resources/embedded.hpp"
#include "secure_store/file_key_store.hpp"
#include "secure_store/secret_service_key_store.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/gtk/glib_executor.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "state/app_paths.hpp"
#include "state/session_store.hpp"

int main(int argc, char** argv) {
  auto config = bw::assemble_config(bw::parse_launch_options(argc, argv));
  if (!config) {
    std::fprintf(stderr, "brushwell: invalid configuration: %s\n", config.error().c_str());
    return 101;
  }
  const std::string app_id = config->app_id;

  bw::gtk::GtkApp app(*config, bw::embedded_ui_files());
  bw::gtk::GlibExecutor executor;
  bw::bridge::Dispatcher dispatcher(executor);

  auto config_dir = bw::resolve_app_config_dir(app_id);
  bw::SecretServiceKeyStore secret_service(app_id);
  bw::FileKeyStore key_file(config_dir ? *config_dir / "session.key" : std::filesystem::path());
  bw::SecureStore secure({&secret_service, &key_file});
  bw::SessionStore sessions(app_id, secure);
  bw::CommandContext context{app_id, config->version, sessions};

  bw::register_shell_operations(dispatcher, app);
  bw::register_commands(dispatcher, context);
  app.set_dispatcher(&dispatcher);
  app.set_setup_step([](bw::gtk::GtkApp& shell) -> bw::Result<void> {
    if (!shell.has_window(bw::kMainWindowLabel)) return bw::fail("main window not found");
    return shell.maximize(bw::kMainWindowLabel);
  });
  return app.run(argc > 0 ? argv[0] : "brushwell");
}
