/*
 * Runs the commands that read and set the finish-notification switch and that show a notification,
 * without a desktop. The fixture registers them on a Dispatcher, and call() sends a command name
 * with JSON arguments through it and returns the Outcome. What would have been shown is read from
 * FakeNotifier, whose in_view flag a test sets first; what is stored is read from
 * client-preferences.json in a temporary home. The switch shares that file with the download
 * folder, so the tests also watch that changing one leaves the other alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/notification_commands.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char kAppId[] = "io.brushwell.test";

class FakeNotifier final : public shell::Notifier {
 public:
  bool main_window_in_view() const override { return in_view; }
  void send(const shell::SystemNotification& notification) override { sent.push_back(notification); }

  bool in_view = false;
  std::vector<shell::SystemNotification> sent;
};

class NotificationCommandsTest : public ::testing::Test {
 protected:
  // The context has to be filled before the commands are registered with it. It refers to the
  // fixture's own notifier, so a test can change in_view between two calls and the commands see
  // it.
  NotificationCommandsTest() : context{kAppId, notifier}, dispatcher(executor) {
    shell::register_notification_commands(dispatcher, context);
  }

  // Null args become nullopt, which is a call with no argument text at all; an empty object is
  // passed on as "{}" and so can fail on a missing key.
  bridge::Outcome call(const std::string& name, const json& args = nullptr) {
    return testing::call(dispatcher, executor, name, args.is_null() ? std::nullopt : std::optional(args.dump()));
  }
  fs::path preferences_file() const { return home.data_dir(kAppId) / "client-preferences.json"; }

  const json finished = {{"id", "finished-t1"}, {"title", "作品已完成"}, {"body", "文生图片\n雨夜"}, {"target", "t1"}};

  testing::TempHome home;
  FakeNotifier notifier;
  shell::NotificationCommandContext context;
  testing::QueueExecutor executor;
  bridge::Dispatcher dispatcher;
};

TEST_F(NotificationCommandsTest, SwitchIsOnUntilTurnedOffAndKeepsTheFolder) {
  EXPECT_EQ(call("get_finish_notifications").value(), true);
  EXPECT_FALSE(fs::exists(preferences_file())) << "reading the switch writes nothing";
  testing::write_file(preferences_file(), R"({"default_download_dir": "/d"})");
  EXPECT_EQ(call("get_finish_notifications").value(), true);

  ASSERT_TRUE(call("set_finish_notifications", {{"enabled", false}}).ok());
  EXPECT_EQ(call("get_finish_notifications").value(), false);
  // The whole text is compared: the folder written by hand above survives the change, and the file
  // stays indented by two spaces.
  EXPECT_EQ(testing::read_file(preferences_file()),
            "{\n  \"default_download_dir\": \"/d\",\n  \"finish_notifications\": false\n}");
  ASSERT_TRUE(call("set_finish_notifications", {{"enabled", true}}).ok());
  EXPECT_EQ(call("get_finish_notifications").value(), true);
}

TEST_F(NotificationCommandsTest, ArgumentsAndDamagedPreferences) {
  EXPECT_EQ(call("set_finish_notifications", json::object()).error(),
            "command set_finish_notifications missing required key enabled");
  EXPECT_EQ(call("set_finish_notifications", {{"enabled", "off"}}).error(),
            "invalid args `enabled` for command `set_finish_notifications`: invalid type: string \"off\", expected a "
            "boolean");
  EXPECT_EQ(call("show_finish_notification", {{"id", "x"}, {"body", ""}}).error(),
            "command show_finish_notification missing required key title");

  testing::write_file(preferences_file(), "{\"default_download_dir\": ");
  // The file exists but its JSON breaks off, so both reading and setting the switch fail, unlike a
  // missing file, which reads as on.
  EXPECT_FALSE(call("get_finish_notifications").ok());
  EXPECT_FALSE(call("set_finish_notifications", {{"enabled", false}}).ok());
  EXPECT_EQ(testing::read_file(preferences_file()), "{\"default_download_dir\": ") << "a damaged file is not replaced";
  // Notifications go on meanwhile: the switch's default is on.
  EXPECT_EQ(call("show_finish_notification", finished).value(), true);
}

TEST_F(NotificationCommandsTest, ShownOnlyWhileOnAndTheWindowIsNotInView) {
  EXPECT_EQ(call("show_finish_notification", finished).value(), true);
  ASSERT_EQ(notifier.sent.size(), 1u);
  EXPECT_EQ(notifier.sent[0].id, "finished-t1");
  EXPECT_EQ(notifier.sent[0].title, "作品已完成");
  EXPECT_EQ(notifier.sent[0].body, "文生图片\n雨夜");
  EXPECT_EQ(notifier.sent[0].target, "t1");

  notifier.in_view = true;
  EXPECT_EQ(call("show_finish_notification", finished).value(), false);
  notifier.in_view = false;
  ASSERT_TRUE(call("set_finish_notifications", {{"enabled", false}}).ok());
  EXPECT_EQ(call("show_finish_notification", finished).value(), false);
  // Still the one notification from the start: an answer of false means that nothing was sent,
  // whether the window or the switch was the reason.
  EXPECT_EQ(notifier.sent.size(), 1u);

  // No target: the notification opens the gallery.
  ASSERT_TRUE(call("set_finish_notifications", {{"enabled", true}}).ok());
  json gallery = finished;
  gallery.erase("target");
  EXPECT_EQ(call("show_finish_notification", gallery).value(), true);
  EXPECT_EQ(notifier.sent.back().target, "");
}

}  // namespace
}  // namespace bw
