// The application's lifecycle: start-up, activation, exit and relaunch.
#include "shell/gtk/gtk_app.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "resources/content_policy.hpp"
#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

GtkApp::GtkApp(GtkAppSettings settings, resources::EmbeddedTable resources)
    : settings_(std::move(settings)),
      resources_(resources),
      content_policy_(resources::content_security_policy(settings_.gateway_url)) {
  // ibus's default asynchronous key handling lets later keys overtake earlier ones on their
  // way into the web view (typed text comes out scrambled); its synchronous mode keeps the
  // order and still composes. A value the user set is left as it is.
  g_setenv("IBUS_ENABLE_SYNC_MODE", "1", FALSE);
  // Every window of the process, the file dialogs included, carries the application id
  // (Wayland's app_id, X11's WM_CLASS), so docks and the desktop entry group them together.
  g_set_prgname(settings_.app_id.c_str());
  // Notification services show this name as the sender.
  g_set_application_name(settings_.product_name.c_str());
  app_ = gtk_application_new(settings_.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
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
    if (settings_.automation) next.push_back("--automation");
    std::string why = shell::replace_process(relaunch_target_, std::move(next), relaunch_instead_);
    std::fprintf(stderr, "brushwell: relaunch failed: %s\n", why.c_str());
    return 1;
  }
  return status != 0 ? status : exit_code_;
}

void GtkApp::on_activate(GtkApplication*, gpointer self) {
  // A throw while the window is made is a failed start.
  guarded(
      "setting up the app", [self] { static_cast<GtkApp*>(self)->activate(); },
      [] {
        std::fflush(stderr);
        std::abort();
      });
}

void GtkApp::activate() {
  if (GtkWindow* main = find_window(shell::kMainWindowLabel)) {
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
  if (GtkWindow* main = find_window(shell::kMainWindowLabel)) gtk_window_present(main);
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

}  // namespace bw::gtk
