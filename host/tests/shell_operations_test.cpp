/*
 * Sends named shell operations with JSON arguments through a dispatcher and checks both the direct
 * answer and the effect on a fake window shell. The fixture registers the operations against
 * FakeShell, and call() runs one of them by way of the queue executor. FakeShell records windows,
 * events and process requests instead of acting on them, so a test can compare an operation's
 * outcome with what reached the shell. Creation problems show up as events, while malformed
 * arguments and refused operations fail the call itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/shell_commands.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;

class FakeShell final : public shell::WindowShell {
 public:
  bool has_window(const std::string& label) const override { return windows.count(label) != 0; }
  // Keeps the options for inspection, makes the label known to has_window(), then emits the event,
  // so a lookup made after the event already finds the window.
  void create_window(const shell::WindowOptions& options) override {
    created.push_back(options);
    windows.insert(options.label);
    emit("window-created", json{{"label", options.label}});
  }
  std::optional<bool> is_maximized(const std::string& label) const override {
    // An unknown label gives an empty optional, which tells "no such window" apart from a real
    // value; the size and title queries do the same.
    if (!has_window(label)) return std::nullopt;
    return true;
  }
  std::optional<shell::WindowSize> inner_size(const std::string& label) const override {
    if (!has_window(label)) return std::nullopt;
    return shell::WindowSize{1460, 960};
  }
  std::optional<std::string> title(const std::string& label) const override {
    if (!has_window(label)) return std::nullopt;
    return std::string("Brushwell");
  }
  void emit(const std::string& event, const json& payload) override { events.emplace_back(event, payload); }
  // Only records the code, so the test process keeps running after process.exit.
  void exit(int code) override { exit_code = code; }
  Result<void> relaunch() override {
    relaunched = true;
    return {};
  }

  // `main` exists from the start, which is what makes creating a second `main` a duplicate.
  std::set<std::string> windows{"main"};
  std::vector<shell::WindowOptions> created;
  std::vector<std::pair<std::string, json>> events;
  std::optional<int> exit_code;
  bool relaunched = false;
};

class ShellOperationsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `shell` and `executor` must stay declared above
  // `dispatcher`, which is constructed with the executor.
  ShellOperationsTest() : dispatcher(executor) { shell::register_shell_operations(dispatcher, shell); }
  bridge::Outcome call(const std::string& name, const std::optional<std::string>& args = std::nullopt) {
    return testing::call(dispatcher, executor, name, args);
  }

  FakeShell shell;
  testing::QueueExecutor executor;
  bridge::Dispatcher dispatcher;
};

TEST_F(ShellOperationsTest, CreatesAWindowAndReportsThroughNotifications) {
  ASSERT_TRUE(call("window.create", R"({"label":"payment-7","url":"https://pay.example/o/7","title":"支付订单",
                                       "width":1120,"height":860,"center":true,"resizable":true,"focus":true})")
                  .ok());
  // Stops here if nothing was created, since front() on an empty vector is undefined.
  ASSERT_EQ(shell.created.size(), 1u);
  const auto& options = shell.created.front();
  EXPECT_EQ(options.title, "支付订单");
  EXPECT_EQ(options.width, 1120);
  EXPECT_EQ(options.height, 860);
  EXPECT_TRUE(options.center);
  EXPECT_EQ(shell.events.back(), (std::pair<std::string, json>{"window-created", {{"label", "payment-7"}}}));
  EXPECT_EQ(call("window.find", R"({"label":"payment-7"})").value(), json({{"label", "payment-7"}}));
  // An unknown label is a successful call with a null value, not an error.
  EXPECT_TRUE(call("window.find", R"({"label":"payment-8"})").value().is_null());
}

// The call itself succeeds for each case in the table, and the reason arrives in a `window-error`
// event. A label that is itself malformed is different: the call fails with an `invalid args`
// message.
TEST_F(ShellOperationsTest, CreationProblemsArriveAsTheFailedNotification) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"label":"main","url":"https://x.example"})", "a window with label `main` already exists"},
      {R"({"label":"p1","url":"file:///etc/passwd"})", "windows may only show http or https addresses"},
      {R"({"label":"p1","url":"brushwell://app/index.html"})", "windows may only show http or https addresses"},
      {R"({"label":"p1","url":"http://192.0.2.1/pay"})",
       "windows may only show https addresses (plain http only for localhost, 127.0.0.0/8 and ::1)"},
  };
  for (const auto& c : cases) {
    // The same shell serves every case, so old events are cleared for the exact count of one to
    // hold.
    shell.events.clear();
    ASSERT_TRUE(call("window.create", c.args).ok()) << c.args;
    ASSERT_EQ(shell.events.size(), 1u) << c.args;
    EXPECT_EQ(shell.events[0].first, "window-error");
    EXPECT_EQ(shell.events[0].second["error"], c.error) << c.args;
  }
  // None of the table's requests may get as far as create_window().
  EXPECT_TRUE(shell.created.empty());
  EXPECT_NE(
      call("window.create", R"({"label":"bad label","url":"https://x.example"})").error().find("invalid args `label`"),
      std::string::npos);
}

// The label names an existing window, so the refusal comes from the permissions and not from a
// failed lookup. An unknown operation gets a different message, "not found".
TEST_F(ShellOperationsTest, RefusesWhatThePermissionSetDoesNotGrant) {
  for (const char* name :
       {"window.close", "window.set_size", "window.set_position", "window.set_title", "window.hide"}) {
    auto answer = call(name, R"({"label":"main"})");
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), std::string("shell operation `") + name +
                                  "` is not allowed: the main window's permissions do not grant it");
  }
  EXPECT_EQ(call("window.teleport").error(), "Command window.teleport not found");
}

TEST_F(ShellOperationsTest, ReadOnlyQueriesAndProcessControl) {
  EXPECT_EQ(call("window.is_maximized", R"({"label":"main"})").value(), true);
  EXPECT_EQ(call("window.inner_size", R"({"label":"main"})").value(), json({{"width", 1460}, {"height", 960}}));
  // Unlike window.find, a title query for an unknown window is an error: the fake's empty optional
  // becomes a failed call.
  EXPECT_FALSE(call("window.title", R"({"label":"nope"})").ok());
  ASSERT_TRUE(call("process.exit", R"({"code":3})").ok());
  // `exit_code` is empty until exit() runs, and an empty optional never equals 3, so this also
  // proves that the shell was called.
  EXPECT_EQ(shell.exit_code, 3);
  ASSERT_TRUE(call("process.relaunch").ok());
  EXPECT_TRUE(shell.relaunched);
}

}  // namespace
}  // namespace bw
