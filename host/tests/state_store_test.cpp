/*
 * Tests the sign-in session and the client preferences that are kept in the app's data directory.
 * The session cases send command names and JSON text through a dispatcher, let the queue executor
 * run the work on the test thread, and then compare the reply and the file left on disk. A key
 * store in memory takes the place of the keyring, so that a test can drop, refuse or hold back the
 * key. The preferences and path cases call the state functions directly. Cases that touch the disk
 * first create a temporary home, because the paths are resolved from the environment variables it
 * sets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_key_store.hpp"
#include "state/app_paths.hpp"
#include "state/preferences.hpp"
#include "state/session_commands.hpp"
#include "state/session_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char kAppId[] = "io.brushwell.test";

class SessionCommandsTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: the home comes first,
  // so that the environment is redirected, then the keys that the secure store points to, then the
  // sessions built on that store. Reordering the members of the class changes this.
  SessionCommandsTest()
      : secure({&keys}), sessions(kAppId, secure), context{kAppId, "1.3.2", sessions}, dispatcher(executor) {
    state::register_commands(dispatcher, context);
  }

  // args is the JSON text of the whole argument object; without it the command is sent with no
  // arguments.
  bridge::Outcome call(const std::string& name, const std::optional<std::string>& args = std::nullopt) {
    return testing::call(dispatcher, executor, name, args);
  }
  fs::path session_file() const { return home.data_dir(kAppId) / "auth-state.bin"; }

  testing::TempHome home;
  testing::MemoryKeyStore keys;
  secure_store::SecureStore secure;
  state::SessionStore sessions;
  state::CommandContext context;
  testing::QueueExecutor executor;
  bridge::Dispatcher dispatcher;
};

// The member extra does not belong to a session and has to be gone when the state is read back.
const char kState[] = R"({"state":{"user_id":"u-1","access_token":"acc","refresh_token":"ref","extra":1}})";

TEST_F(SessionCommandsTest, VersionIsTheBuildVersion) { EXPECT_EQ(call("get_client_version").value(), "1.3.2"); }

TEST_F(SessionCommandsTest, NoFileMeansSignedOutAndClearingIsHarmless) {
  EXPECT_TRUE(call("load_auth_state").value().is_null());
  EXPECT_TRUE(call("clear_auth_state").value().is_null());
}

TEST_F(SessionCommandsTest, SavedSessionIsProtectedPrivateAndReadBack) {
  ASSERT_TRUE(call("save_auth_state", kState).ok());
  std::string stored = testing::read_file(session_file());
  EXPECT_EQ(stored.find("acc"), std::string::npos) << "tokens must not be readable from the file";
  struct stat info {};
  ASSERT_EQ(::stat(session_file().c_str(), &info), 0);
  // The mask keeps the nine permission bits; 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Members travel in their declared order.
  EXPECT_EQ(call("load_auth_state").value().dump(), R"({"user_id":"u-1","access_token":"acc","refresh_token":"ref"})");
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir(kAppId)), fs::directory_iterator()), 1);
  ASSERT_TRUE(call("clear_auth_state").ok());
  EXPECT_FALSE(fs::exists(session_file()));
}

// The exact texts tell the cases apart: no state, a missing member, a member of the wrong type,
// and a state that is no object. The last check shows that none of them left a file behind.
TEST_F(SessionCommandsTest, InvalidStateFailsBeforeAnythingIsWritten) {
  EXPECT_EQ(call("save_auth_state", "{}").error(), "command save_auth_state missing required key state");
  EXPECT_EQ(call("save_auth_state", R"({"state":{"user_id":"u","access_token":"a"}})").error(),
            "invalid args `state` for command `save_auth_state`: missing field `refresh_token`");
  EXPECT_EQ(call("save_auth_state", R"({"state":{"user_id":7,"access_token":"a","refresh_token":"r"}})").error(),
            "invalid args `state` for command `save_auth_state`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(
      call("save_auth_state", R"({"state":"u"})").error(),
      "invalid args `state` for command `save_auth_state`: invalid type: string \"u\", expected struct AuthState");
  EXPECT_FALSE(fs::exists(session_file()));
}

// Each row is put in place as the stored file and then loaded. Every load succeeds, even for
// damaged content: what cannot be used as a session reads as null and its file is deleted, while a
// usable one stays.
TEST_F(SessionCommandsTest, StoredFilesFromEarlierInstallationsAndDamage) {
  struct Case {
    const char* name;
    // In the last row the escape \x01 ends in front of M, which is no hexadecimal digit, so that
    // content is nine bytes long.
    std::string content;
    json expected;  // null: signed out
    bool file_remains;
  } cases[] = {
      {"plain current layout",
       R"({"user_id":"u","access_token":"a","refresh_token":"r"})",
       {{"user_id", "u"}, {"access_token", "a"}, {"refresh_token", "r"}},
       true},
      {"legacy with blank-looking id still parses as current",
       R"({"user_id":"  ","access_token":"a","refresh_token":"r","device_id":"d"})",
       {{"user_id", "  "}, {"access_token", "a"}, {"refresh_token", "r"}},
       true},
      {"legacy without user_id", R"({"access_token":"a","refresh_token":"r"})", nullptr, false},
      {"legacy with null user_id and device",
       R"({"user_id":null,"access_token":"a","refresh_token":"r","device_id":null})", nullptr, false},
      {"not JSON", "garbage\x01\x02", nullptr, false},
      {"member named twice", R"({"user_id":"u","user_id":"v","access_token":"a","refresh_token":"r"})", nullptr, false},
      {"missing token", R"({"user_id":"u","access_token":"a"})", nullptr, false},
      {"truncated protected file", "BWSS\x01M123", nullptr, false},
  };
  for (const auto& c : cases) {
    // No command has run before the first row, so it is write_file that creates the data
    // directory.
    testing::write_file(session_file(), c.content);
    auto answer = call("load_auth_state");
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    // Converting to json, which sorts members by name, makes the comparison independent of their
    // order in the reply.
    EXPECT_EQ(json(answer.value()), c.expected) << c.name;
    EXPECT_EQ(fs::exists(session_file()), c.file_remains) << c.name;
  }
}

TEST_F(SessionCommandsTest, PlainFilesAreAnsweredWithoutBeingRewritten) {
  // Members beyond the three are ignored, whatever their type; the file stays as it was.
  const std::string plain = R"({"user_id":"u9","access_token":"a","refresh_token":"r","device_id":5})";
  testing::write_file(session_file(), plain);
  EXPECT_EQ(call("load_auth_state").value()["user_id"], "u9");
  EXPECT_EQ(testing::read_file(session_file()), plain);
}

TEST_F(SessionCommandsTest, TamperedOrForeignKeyFilesSignOutQuietly) {
  ASSERT_TRUE(call("save_auth_state", kState).ok());
  std::string stored = testing::read_file(session_file());
  // Only a byte near the end changes and the beginning stays, so the file is still taken for a
  // protected one: it remains after the load, unlike the truncated file in the table above, which
  // is deleted.
  stored[stored.size() - 3] ^= 0x55;
  testing::write_file(session_file(), stored);
  // A seal the key does not open looks the same as one made with another key, which a
  // later start may have: signed out, and the file stays until a new sign-in replaces it.
  EXPECT_TRUE(call("load_auth_state").value().is_null());
  EXPECT_EQ(testing::read_file(session_file()), stored);
  ASSERT_TRUE(call("save_auth_state", kState).ok());
  EXPECT_EQ(call("load_auth_state").value()["user_id"], "u-1");

  ASSERT_TRUE(call("save_auth_state", kState).ok());
  keys.key.reset();  // the store answered that it has no key (keyring reset)
  EXPECT_TRUE(call("load_auth_state").value().is_null());
  // With no key in the store the file is deleted, whereas a seal that does not open leaves it in
  // place.
  EXPECT_FALSE(fs::exists(session_file()));
}

// Three kinds of trouble are told apart: an unavailable store makes a load answer null, a failed
// one passes its error text on, and a path that cannot be read as a file reports the system's
// error. In each case what was stored at the path is still there afterwards.
TEST_F(SessionCommandsTest, AKeyOutOfReachSignsOutForNowAndKeepsTheFile) {
  ASSERT_TRUE(call("save_auth_state", kState).ok());
  const std::string stored = testing::read_file(session_file());
  // A locked keyring, a dismissed unlock prompt, one that did not answer in time.
  keys.refuse = secure_store::KeyAnswer::unavailable("key store offline");
  EXPECT_TRUE(call("load_auth_state").value().is_null());
  EXPECT_EQ(testing::read_file(session_file()), stored) << "a store that did not answer must not cost the session";
  // The only store cannot take a key either: reported, and the file still stays.
  EXPECT_NE(call("save_auth_state", kState).error().find("key store offline"), std::string::npos);
  EXPECT_EQ(testing::read_file(session_file()), stored);
  keys.refuse.reset();
  EXPECT_EQ(call("load_auth_state").value()["user_id"], "u-1") << "asked again, the key opens it";

  keys.refuse = secure_store::KeyAnswer::failed("Permission denied (os error 13)");
  EXPECT_EQ(call("load_auth_state").error(), "Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(session_file()), stored);
  keys.refuse.reset();

  // The file has to go first, because a directory cannot be made where a regular file holds the
  // name.
  fs::remove(session_file());
  fs::create_directories(session_file());  // exists but cannot be read as a file
  auto answer = call("load_auth_state");
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("Is a directory"), std::string::npos) << answer.error();
  EXPECT_TRUE(fs::exists(session_file()));
}

// All four commands are sent before the queue is drained. The save waits for the held key, the
// load and the clear line up behind it, and the version command, which needs no session, is
// answered at once.
TEST_F(SessionCommandsTest, WaitingForTheKeyHoldsUpNoOtherCommandAndKeepsTheSessionOrder) {
  std::vector<std::string> answers;
  // The returned callback keeps a reference to answers, so answers has to outlive both drains;
  // what points to a literal and can be copied as it is.
  auto record = [&answers](const char* what) {
    return [&answers, what](bridge::Outcome outcome) {
      answers.push_back(std::string(what) +
                        (outcome.ok() ? ":" + outcome.value().dump() : " failed: " + outcome.error()));
    };
  };
  keys.hold = true;  // the keyring is showing a prompt
  dispatcher.call("save_auth_state", kState, {}, record("save"));
  dispatcher.call("load_auth_state", std::nullopt, {}, record("load"));
  dispatcher.call("clear_auth_state", std::nullopt, {}, record("clear"));
  dispatcher.call("get_client_version", std::nullopt, {}, record("version"));
  // This returns although three replies are outstanding: a command that waits for its key leaves
  // nothing in either queue until the key is released.
  executor.drain();
  EXPECT_EQ(answers, std::vector<std::string>{"version:\"1.3.2\""});
  EXPECT_FALSE(fs::exists(session_file()));

  keys.release();
  executor.drain();
  // The sign-out asked for last is never overtaken by the save that waited for its key.
  EXPECT_EQ(answers, (std::vector<std::string>{"version:\"1.3.2\"", "save:null",
                                               R"(load:{"user_id":"u-1","access_token":"acc","refresh_token":"ref"})",
                                               "clear:null"}));
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(SessionCommandsTest, DataDirectoryThatCannotBeCreatedIsReported) {
  // A regular file in place of the data home makes creating a directory below it fail even for the
  // superuser, whom permission bits would not stop. The fixture's home puts XDG_DATA_HOME back at
  // the end.
  testing::write_file(home.root() / "blocker", "x");
  ::setenv("XDG_DATA_HOME", (home.root() / "blocker").c_str(), 1);
  for (const char* command : {"load_auth_state", "clear_auth_state"}) {
    auto answer = call(command);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_NE(answer.error().find("Not a directory"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(call("save_auth_state", kState).ok());
}

TEST(AuthStateText, IsCompactAndOrdered) {
  EXPECT_EQ(state::serialize_auth_state({"ü", "a\"b", "r"}),
            "{\"user_id\":\"ü\",\"access_token\":\"a\\\"b\",\"refresh_token\":\"r\"}");
}

TEST(Preferences, SerialisedAsThreeIndentedLines) {
  EXPECT_EQ(state::serialize_preferences({std::string("/home/u/下载")}),
            "{\n  \"default_download_dir\": \"/home/u/下载\"\n}");
}

// A missing folder and a null one both mean that none is set, and unknown members do not disturb
// reading. A folder of the wrong type, or a text that is no object, is an error.
TEST(Preferences, ReadingRules) {
  struct Case {
    const char* text;
    std::optional<std::string> dir;
  } cases[] = {
      {"{}", std::nullopt},
      {R"({"default_download_dir":null})", std::nullopt},
      {R"({"default_download_dir":"/d","other":[1]})", std::string("/d")},
  };
  for (const auto& c : cases) {
    auto parsed = state::parse_preferences(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->default_download_dir, c.dir) << c.text;
  }
  // The text ends where the value should begin, and the error has to give the place by line and
  // column.
  auto damaged = state::parse_preferences("{\"default_download_dir\": ");
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().find("at line 1"), std::string::npos) << damaged.error();
  EXPECT_NE(damaged.error().find("column"), std::string::npos) << damaged.error();
  EXPECT_FALSE(state::parse_preferences(R"({"default_download_dir":3})").ok());
  EXPECT_FALSE(state::parse_preferences("[]").ok());
}

TEST(Preferences, FinishNotificationSwitchAndMembersOfNewerVersions) {
  // A missing switch means on; a switch of the wrong type reads as missing and stays in the
  // file, so the download folder never becomes unreadable because of it.
  struct Case {
    const char* text;
    bool on;
    // on is the setting in effect, stored is what the file held. For "{}" they are true and empty,
    // so an absent switch can still be told from one that was turned on.
    std::optional<bool> stored;
  } cases[] = {
      {"{}", true, std::nullopt},
      {R"({"default_download_dir":"/d","finish_notifications":false})", false, false},
      {R"({"finish_notifications":true})", true, true},
      {R"({"finish_notifications":"no"})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = state::parse_preferences(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->finish_notifications_on(), c.on) << c.text;
    EXPECT_EQ(parsed->finish_notifications, c.stored) << c.text;
  }

  // Written back: the folder first, then the switch, then what a newer version added, as it was.
  auto parsed =
      state::parse_preferences(R"({"later":{"a":[1,"二"]},"finish_notifications":true,"default_download_dir":"/d"})");
  ASSERT_TRUE(parsed.ok());
  parsed->finish_notifications = false;
  std::string text = state::serialize_preferences(*parsed);
  EXPECT_EQ(text, "{\n  \"default_download_dir\": \"/d\",\n  \"finish_notifications\": false,\n"
                  "  \"later\": {\n    \"a\": [\n      1,\n      \"二\"\n    ]\n  }\n}");
  EXPECT_EQ(*state::parse_preferences(text), *parsed);

  // A switch never touched is not written: the file stays the three lines of earlier versions.
  state::ClientPreferences untouched{std::string("/d")};
  EXPECT_EQ(state::serialize_preferences(untouched), "{\n  \"default_download_dir\": \"/d\"\n}");
}

// A missing file reads as preferences without a folder, but a damaged one is an error and is not
// quietly taken for empty preferences.
TEST(Preferences, LoadAndSaveThroughTheDataDirectory) {
  testing::TempHome home;
  auto none = state::load_preferences(kAppId);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->default_download_dir);
  ASSERT_TRUE(state::save_preferences(kAppId, {std::string("/tmp/x")}).ok());
  EXPECT_EQ(state::load_preferences(kAppId)->default_download_dir, std::string("/tmp/x"));
  testing::write_file(home.data_dir(kAppId) / "client-preferences.json", "not json");
  EXPECT_FALSE(state::load_preferences(kAppId).ok());
}

TEST(AppPaths, FollowXdgAndFallBackToHome) {
  testing::TempHome home;
  EXPECT_EQ(*state::resolve_app_data_dir(kAppId), home.root() / "data" / kAppId);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative value is treated as if the variable were unset, so both cases end in .local/share
  // below HOME.
  EXPECT_EQ(*state::resolve_app_data_dir(kAppId), home.root() / ".local/share" / kAppId);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*state::resolve_app_data_dir(kAppId), home.root() / ".local/share" / kAppId);
}

}  // namespace
}  // namespace bw
