// The session key in a Secret Service that misbehaves as real keyrings do: a fake service
// on a private session bus (never the desktop's keyring) that is locked, empty, silent or
// leaves its prompt open.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answered_now.hpp"
#include "fake_key_store.hpp"
#include "secure_store/file_key_store.hpp"
#include "secure_store/secret_service_key_store.hpp"
#include "secure_store/secure_store.hpp"
#include "state/session_commands.hpp"
#include "state/session_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char kAppId[] = "io.brushwell.fake-keyring-test";
const char kState[] = R"({"state":{"user_id":"u-7","access_token":"acc","refresh_token":"ref"}})";
// Long enough never to be reached by a fake that answers; the silent cases use a short one,
// and their outcome does not depend on it because the fake never answers at all.
constexpr auto kPatient = 120s;
constexpr auto kShort = 300ms;

// One private session bus for the whole run of this program.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  // Stopped without waiting for every connection to the bus to be released: libsecret keeps
  // its own, and the process ends next anyway.
  void TearDown() override { g_test_dbus_stop(bus_); }

 private:
  GTestDBus* bus_ = nullptr;
};

const ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

GDBusConnection* session_bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// Runs the main context until `ready` holds. The bound only stops a broken build from
// hanging the suite; no outcome depends on it.
template <class Ready>
void run_until(Ready ready) {
  auto give_up = std::chrono::steady_clock::now() + 10min;
  while (!ready()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "nothing answered";
    g_main_context_iteration(nullptr, TRUE);
  }
}

std::string base64(const secure_store::SessionKey& key) {
  std::vector<char> text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return text.data();
}

bool name_owned() {
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned == TRUE;
}

// Waits for the fake to claim or give up its name; the bound only stops a broken fake from
// hanging the suite.
void wait_for_name(bool owned) {
  auto give_up = std::chrono::steady_clock::now() + 2min;
  while (name_owned() != owned) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the fake Secret Service did not start or stop";
    g_usleep(20000);
  }
}

class FakeSecretService {
 public:
  explicit FakeSecretService(std::vector<std::string> options) {
    std::vector<std::string> argv{BW_SYSTEM_PYTHON, BW_FAKE_SECRET_SERVICE, "--application", kAppId};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // Ready once it owns the name (it claims the name after its objects are in place).
    wait_for_name(true);
  }
  ~FakeSecretService() {
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    // The next fake must not find this one's name still taken.
    wait_for_name(false);
  }

  GVariant* control(const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(session_bus(), "org.freedesktop.secrets", "/io/brushwell/test",
                                    "io.brushwell.test.FakeSecrets", method, args, G_VARIANT_TYPE(reply_type),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  unsigned count(const char* method) {
    GVariant* reply = control(method, nullptr, "(u)");
    guint32 value = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &value);
      g_variant_unref(reply);
    }
    return value;
  }
  unsigned calls() { return count("Calls"); }
  unsigned prompts() { return count("Prompts"); }
  std::vector<std::string> secrets() {
    std::vector<std::string> out;
    GVariant* reply = control("Secrets", nullptr, "(as)");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &text)) out.emplace_back(text);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }
  void set_silent(bool silent) {
    if (GVariant* reply = control("SetSilent", g_variant_new("(b)", silent), "()")) g_variant_unref(reply);
  }
  void set_prompt(const char* mode) {
    if (GVariant* reply = control("SetPrompt", g_variant_new("(s)", mode), "()")) g_variant_unref(reply);
  }
  // What another program storing its own key into the default collection leaves behind.
  void set_secret(const std::string& secret) {
    if (GVariant* reply = control("SetSecret", g_variant_new("(s)", secret.c_str()), "()")) g_variant_unref(reply);
  }

 private:
  GPid pid_ = 0;
};

// The app's stores as one start of the app puts them together.
struct AppStart {
  explicit AppStart(std::chrono::milliseconds answer_within)
      : keyring(kAppId, answer_within),
        key_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / kAppId / "session.key"),
        secure({&keyring, &key_file}),
        sessions(kAppId, secure),
        context{kAppId, "1.3.2", sessions},
        dispatcher(executor) {
    state::register_commands(dispatcher, context);
  }

  // Calls a command and runs the main loop until it answers.
  bridge::Outcome call(const std::string& name, const std::optional<std::string>& args = std::nullopt) {
    std::optional<bridge::Outcome> outcome;
    dispatcher.call(name, args, {}, [&outcome](bridge::Outcome result) { outcome = std::move(result); });
    run_until([&] {
      executor.drain();
      return outcome.has_value();
    });
    return *outcome;
  }
  // The answer a command gives without the main loop running, if any.
  std::optional<bridge::Outcome> call_at_once(const std::string& name,
                                              const std::optional<std::string>& args = std::nullopt) {
    std::optional<bridge::Outcome> outcome;
    dispatcher.call(name, args, {}, [&outcome](bridge::Outcome result) { outcome = std::move(result); });
    executor.drain();
    return outcome;
  }

  secure_store::SecretServiceKeyStore keyring;
  secure_store::FileKeyStore key_file;
  secure_store::SecureStore secure;
  state::SessionStore sessions;
  state::CommandContext context;
  testing::QueueExecutor executor;
  bridge::Dispatcher dispatcher;
};

class SecretServiceTest : public ::testing::Test {
 protected:
  fs::path session_file() const { return home.data_dir(kAppId) / "auth-state.bin"; }
  fs::path key_file() const { return home.root() / "config" / kAppId / "session.key"; }

  // A session file sealed by the keyring's store, with `key`, as an earlier start left it.
  std::string seal_with_keyring_key(const secure_store::SessionKey& key) {
    testing::MemoryKeyStore earlier('S');
    earlier.key = key;
    secure_store::SecureStore secure({&earlier});
    state::SessionStore sessions(kAppId, secure);
    EXPECT_TRUE(testing::save_now(sessions, {"u-old", "old-access", "old-refresh"}).ok());
    return testing::read_file(session_file());
  }

  testing::TempHome home;
};

secure_store::SessionKey some_key(std::uint8_t seed) {
  secure_store::SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

TEST_F(SecretServiceTest, AWorkingKeyringHoldsTheKeyAndIsAskedOnlyOnce) {
  FakeSecretService keyring({});
  {
    AppStart first(kPatient);
    ASSERT_TRUE(first.call("save_auth_state", kState).ok());
  }
  EXPECT_EQ(testing::read_file(session_file())[5], 'S');
  EXPECT_EQ(keyring.secrets().size(), 1u);
  EXPECT_FALSE(fs::exists(key_file()));

  AppStart next(kPatient);
  auto loaded = next.call("load_auth_state");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().dump(), R"({"user_id":"u-7","access_token":"acc","refresh_token":"ref"})");

  // From now on the key is at hand: commands answer without waiting for the keyring,
  // even when it has stopped answering.
  unsigned asked = keyring.calls();
  keyring.set_silent(true);
  for (int i = 0; i < 3; ++i) {
    auto again = next.call_at_once("load_auth_state");
    ASSERT_TRUE(again.has_value()) << "the key was looked up again";
    EXPECT_EQ(again->value()["user_id"], "u-7");
  }
  auto saved = next.call_at_once("save_auth_state", kState);
  ASSERT_TRUE(saved.has_value()) << "the key was looked up again";
  EXPECT_TRUE(saved->ok());
  EXPECT_EQ(testing::read_file(session_file())[5], 'S');
  keyring.set_silent(false);
  EXPECT_EQ(keyring.calls(), asked);
}

TEST_F(SecretServiceTest, AnUnlockedKeyringWithoutTheKeyLosesTheSession) {
  FakeSecretService keyring({});
  seal_with_keyring_key(some_key(1));
  AppStart start(kPatient);
  auto loaded = start.call("load_auth_state");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded.value().is_null());
  EXPECT_FALSE(fs::exists(session_file())) << "its key is gone for good";
}

// Keyrings that cannot or will not give the key: the session stays on disk for a later
// start, this start is signed out, and a new sign-in is kept with the key file.
TEST_F(SecretServiceTest, AKeyringThatDoesNotGiveTheKeyKeepsTheSession) {
  const secure_store::SessionKey key = some_key(2);
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> fake;  // none: no Secret Service on the bus
    std::chrono::milliseconds answer_within;
  } cases[] = {
      {"locked, unlock prompt dismissed", std::vector<std::string>{"--locked", "--item", base64(key)}, kPatient},
      {"locked, unlock prompt left open",
       std::vector<std::string>{"--locked", "--item", base64(key), "--prompt", "never"}, kShort},
      {"never answers", std::vector<std::string>{"--silent", "--item", base64(key)}, kShort},
      {"not running", std::nullopt, kPatient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeSecretService> keyring;
    if (c.fake) keyring.emplace(*c.fake);
    fs::remove(key_file());
    const std::string stored = seal_with_keyring_key(key);
    {
      AppStart start(c.answer_within);
      bool answered = false;
      start.dispatcher.call("load_auth_state", std::nullopt, {}, [&](bridge::Outcome outcome) {
        answered = true;
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_TRUE(outcome.value().is_null());
      });
      // While the keyring keeps the session command waiting, other commands answer.
      auto version = start.call_at_once("get_client_version");
      ASSERT_TRUE(version.has_value());
      EXPECT_EQ(version->value(), "1.3.2");
      run_until([&] { return answered; });
      EXPECT_EQ(testing::read_file(session_file()), stored);
      // Asked again in the same start: the same answer, and no second prompt.
      EXPECT_TRUE(start.call("load_auth_state").value().is_null());
      EXPECT_EQ(testing::read_file(session_file()), stored);
      if (keyring) {
        EXPECT_LE(keyring->prompts(), 1u);
      }

      // A new sign-in is kept, with the key file, and the keyring's key stays as it was.
      ASSERT_TRUE(start.call("save_auth_state", kState).ok());
      EXPECT_EQ(testing::read_file(session_file())[5], 'F');
      EXPECT_TRUE(fs::exists(key_file()));
      EXPECT_EQ(start.call("load_auth_state").value()["user_id"], "u-7");
    }
    if (keyring) {
      EXPECT_EQ(keyring->secrets(), std::vector<std::string>{base64(key)});
    }
  }
}

// The keyring answers with a key that does not open the session: that key may simply not be
// the one it was sealed with, so the file stays unless another key the keyring holds opens it.
TEST_F(SecretServiceTest, AKeyThatDoesNotOpenTheSessionNeverCostsIt) {
  const secure_store::SessionKey key = some_key(3), other = some_key(4);
  struct Case {
    const char* name;
    std::vector<std::string> fake;
    bool opens;
  } cases[] = {
      {"the keyring holds only another key", {"--item", base64(other)}, false},
      {"the item in a second collection, answered first, holds another key",
       {"--other-item", base64(other), "--item", base64(key)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSecretService keyring(c.fake);
    const std::string stored = seal_with_keyring_key(key);
    AppStart start(kPatient);
    auto loaded = start.call("load_auth_state");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    if (c.opens)
      EXPECT_EQ(loaded.value()["user_id"], "u-old");
    else
      EXPECT_TRUE(loaded.value().is_null());
    EXPECT_EQ(testing::read_file(session_file()), stored);
  }
}

TEST_F(SecretServiceTest, AKeyStoredMeanwhileByAnotherInstanceIsLookedUpAgain) {
  const secure_store::SessionKey first = some_key(5), second = some_key(6);
  FakeSecretService keyring({"--item", base64(first)});
  seal_with_keyring_key(first);
  AppStart start(kPatient);
  EXPECT_EQ(start.call("load_auth_state").value()["user_id"], "u-old");
  // Another instance (an older one, or one racing this one) put its key in and sealed the
  // session with it; the key this start keeps in memory no longer opens the file.
  keyring.set_secret(base64(second));
  const std::string stored = seal_with_keyring_key(second);
  EXPECT_EQ(start.call("load_auth_state").value()["user_id"], "u-old");
  EXPECT_EQ(testing::read_file(session_file()), stored);
}

// A start that could not unlock the keyring, then can when it stores a new sign-in: the key
// already in the keyring is used, not replaced, so the session another instance seals with
// it stays readable.
TEST_F(SecretServiceTest, AKeyInTheKeyringIsNeverReplacedByANewOne) {
  const secure_store::SessionKey key = some_key(7);
  FakeSecretService keyring({"--locked", "--item", base64(key), "--prompt", "dismiss"});
  seal_with_keyring_key(key);
  AppStart start(kPatient);
  EXPECT_TRUE(start.call("load_auth_state").value().is_null());
  keyring.set_prompt("accept");
  ASSERT_TRUE(start.call("save_auth_state", kState).ok());
  EXPECT_EQ(testing::read_file(session_file())[5], 'S');
  EXPECT_EQ(keyring.secrets(), std::vector<std::string>{base64(key)});
  // The other instance, which kept the key since its own start, saves its session last.
  seal_with_keyring_key(key);
  AppStart next(kPatient);
  EXPECT_EQ(next.call("load_auth_state").value()["user_id"], "u-old");
}

TEST_F(SecretServiceTest, APromptForANewKeyringLeftOpenDoesNotHoldUpTheSignIn) {
  // A new user's desktop: no keyring yet, and the keyring asks for a password for one.
  FakeSecretService keyring({"--no-collection", "--prompt", "never"});
  AppStart start(kShort);
  bool saved = false;
  start.dispatcher.call("save_auth_state", kState, {}, [&](bridge::Outcome outcome) {
    saved = true;
    EXPECT_TRUE(outcome.ok()) << outcome.error();
  });
  auto version = start.call_at_once("get_client_version");
  ASSERT_TRUE(version.has_value());
  run_until([&] { return saved; });
  EXPECT_EQ(testing::read_file(session_file())[5], 'F');
  EXPECT_EQ(start.call("load_auth_state").value()["user_id"], "u-7");
}

TEST_F(SecretServiceTest, APromptTheUserDismissedIsNotRaisedAgainInThatStart) {
  FakeSecretService keyring({"--no-collection", "--prompt", "dismiss"});
  AppStart start(kPatient);
  ASSERT_TRUE(start.call("save_auth_state", kState).ok());
  EXPECT_EQ(keyring.prompts(), 1u);
  EXPECT_EQ(testing::read_file(session_file())[5], 'F');
  // A token refresh stores the session again: no new prompt, and no wait.
  auto again = start.call_at_once("save_auth_state", kState);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->ok());
  EXPECT_EQ(keyring.prompts(), 1u);
}

TEST_F(SecretServiceTest, ANewKeyringCreatedThroughItsPromptHoldsTheKey) {
  FakeSecretService keyring({"--no-collection", "--prompt", "accept"});
  {
    AppStart start(kPatient);
    ASSERT_TRUE(start.call("save_auth_state", kState).ok());
  }
  EXPECT_EQ(testing::read_file(session_file())[5], 'S');
  EXPECT_EQ(keyring.secrets().size(), 1u);
  AppStart next(kPatient);
  EXPECT_EQ(next.call("load_auth_state").value()["user_id"], "u-7");
}

}  // namespace
}  // namespace bw
