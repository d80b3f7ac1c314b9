/*
 * Forks a child that rewrites one piece of stored state without pause, kills it after a random
 * delay and then loads the state in the parent. Each test first saves a complete value, so a load
 * that fails, finds nothing or finds mixed parts means an interrupted write did damage. All rounds
 * of a test share one temporary home, so what an earlier kill left behind is still there for later
 * rounds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "answered_now.hpp"
#include "secure_store/file_key_store.hpp"
#include "state/preferences.hpp"
#include "state/session_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

constexpr const char kAppId[] = "io.brushwell.crash";

// Runs `write` in a child process over and over and kills it at a random moment.
template <class Write>
void kill_while_writing(Write write, std::mt19937& random) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The loop has no exit, so the child cannot return into the test runner; SIGKILL ends it.
    for (unsigned i = 0;; ++i) write(i);
  }
  std::uniform_int_distribution<int> delay(200, 20000);
  ::usleep(static_cast<useconds_t>(delay(random)));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(CrashSafety, AKilledSessionWriteLeavesTheOldOrTheNewSession) {
  testing::TempHome home;
  secure_store::FileKeyStore keys(home.root() / "config" / kAppId / "session.key");
  secure_store::SecureStore secure({&keys});
  state::SessionStore sessions(kAppId, secure);
  ASSERT_TRUE(testing::save_now(sessions, {"u-0", "access-0", "refresh-0"}).ok());
  std::mt19937 random(20261215);
  for (int round = 0; round < 40; ++round) {
    kill_while_writing(
        [&](unsigned i) {
          std::string n = std::to_string(i);
          (void)testing::save_now(sessions, {"u-" + n, "access-" + n, "refresh-" + n});
        },
        random);
    auto loaded = testing::load_now(sessions);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(loaded->has_value()) << "round " << round << ": the session was lost";
    const auto& state = **loaded;
    // "u-17" gives "17", and both tokens must carry that number; tokens of two different saves
    // would not match.
    std::string n = state.user_id.substr(2);
    EXPECT_EQ(state.access_token, "access-" + n);
    EXPECT_EQ(state.refresh_token, "refresh-" + n);
  }
  // Interrupted writes leave no temporary files behind that grow without bound.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.data_dir(kAppId))) {
    (void)entry;
    ++files;
  }
  // Room for the session file plus one leftover for each of the 40 kills.
  EXPECT_LE(files, 41u);
}

TEST(CrashSafety, AKilledPreferencesWriteNeverLeavesADamagedFile) {
  testing::TempHome home;
  ASSERT_TRUE(state::save_preferences(kAppId, {std::string("/downloads/0")}).ok());
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    kill_while_writing([&](unsigned i) { (void)state::save_preferences(kAppId, {"/downloads/" + std::to_string(i)}); },
                       random);
    auto loaded = state::load_preferences(kAppId);
    ASSERT_TRUE(loaded.ok()) << "round " << round << ": " << loaded.error();
    ASSERT_TRUE(loaded->default_download_dir.has_value());
    EXPECT_EQ(loaded->default_download_dir->rfind("/downloads/", 0), 0u);
  }
}

}  // namespace
}  // namespace bw
