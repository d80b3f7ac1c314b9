/*
 * Starts the opener program with the folder as its single argument, without a shell, and does not
 * wait for it. Success therefore means only that the program was started; its exit status is
 * ignored.
 */
#include "shell/gtk/xdg_opener.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>

#include <vector>

#include "common/system_error.hpp"

extern char** environ;

namespace bw::gtk {

namespace {

// Pairs the setup of both spawn structures with their release; copying is off because two copies
// would release the same ones.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Has to follow the opening of descriptor 1, which it duplicates onto 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling, whatever this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

Result<void> XdgOpener::open_folder(const std::string& folder) {
  // The opener reads a leading "-" as an option; "./-x" names the same folder.
  std::string target = !folder.empty() && folder.front() == '-' ? "./" + folder : folder;
  std::vector<char*> argv{program_.data(), target.data(), nullptr};
  SpawnSetup setup;
  pid_t pid = 0;
  // The error is the return value, not errno.
  int error = ::posix_spawnp(&pid, program_.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) return fail(system_error_text(error));
  // Without this watch the finished child would stay a zombie; it is reaped from the main loop.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

}  // namespace bw::gtk
