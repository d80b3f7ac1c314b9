#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shell/realtime_scheduling.hpp"

namespace bw::shell {
namespace {

// Whether a new thread of this process may take a round-robin real-time policy, as the web
// engine asks for its message threads.
bool thread_may_go_realtime() {
  bool allowed = false;
  std::thread([&allowed] {
    sched_param param{};
    param.sched_priority = 5;
    allowed = sched_setscheduler(0, SCHED_RR, &param) == 0;
  }).join();
  return allowed;
}

// Whether a program started from this process may run under a real-time policy.
bool child_program_may_go_realtime() {
  pid_t child = fork();
  if (child == 0) {
    execl("/usr/bin/chrt", "chrt", "-r", "5", "/bin/true", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `check` in a child process (so this test process keeps its own rights) and answers
// its exit code.
template <typename Check>
int in_child(Check check) {
  pid_t child = fork();
  if (child == 0) _exit(check());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(RealtimeScheduling, NeitherTheProcessNorItsChildrenTakeARealtimePolicyAfterwards) {
  if (geteuid() == 0) {
    // As root both are allowed to begin with: what the call takes away.
    EXPECT_EQ(in_child([] { return thread_may_go_realtime() ? 0 : 1; }), 0);
  }
  int outcome = in_child([] {
    if (!leave_realtime_to_the_desktop()) return 1;
    if (thread_may_go_realtime()) return 2;
    if (access("/usr/bin/chrt", X_OK) == 0 && child_program_may_go_realtime()) return 3;
    // Lowering priorities, as the engine's and the disk's background threads do, still works.
    errno = 0;
    if (nice(5) == -1 && errno != 0) return 4;
    return 0;
  });
  EXPECT_EQ(outcome, 0) << "1: the call failed, 2: a thread went real-time, 3: a child program did, "
                           "4: lowering a priority failed";
}

}  // namespace
}  // namespace bw::shell
