/*
 * Exercises sealing and opening of session text, first through SecureStore with in-memory key
 * stores, then through the file and Secret Service key stores themselves. SecureStore takes an
 * ordered list of key stores, and the tests steer it by setting the canned answer `refuse` of a
 * MemoryKeyStore and by counting its `loads`. The stores that keep a key outside the process are
 * driven through ask(), which turns their callback into a return value.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "answered_now.hpp"
#include "fake_key_store.hpp"
#include "secure_store/file_key_store.hpp"
#include "secure_store/secret_service_key_store.hpp"
#include "secure_store/secure_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

TEST(SecureStore, RoundTripsAndRecordsWhichStoreHoldsTheKey) {
  testing::MemoryKeyStore offline('S'), fallback('F');
  // The first store in the list refuses, so the key has to land in the second one.
  offline.refuse = secure_store::KeyAnswer::unavailable("key store offline");
  secure_store::SecureStore store({&offline, &fallback});
  auto sealed = testing::protect_now(store, "{\"user_id\":\"u\"}");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(secure_store::SecureStore::looks_protected(*sealed));
  // The character at index 5 of a seal is the letter of the store that holds the key: here 'F',
  // the letter given to `fallback`, not 'S'.
  EXPECT_EQ((*sealed)[5], 'F');
  EXPECT_TRUE(fallback.key.has_value());
  // The first star unwraps the result, the second the optional text in it, which is empty when
  // there is nothing to read now.
  EXPECT_EQ(**testing::unprotect_now(store, *sealed), "{\"user_id\":\"u\"}");
  // Two protections of the same text differ (fresh nonce).
  EXPECT_NE(*testing::protect_now(store, "x"), *testing::protect_now(store, "x"));
}

TEST(SecureStore, PlainJsonFromEarlierInstallationsPassesUnchanged) {
  testing::MemoryKeyStore keys;
  secure_store::SecureStore store({&keys});
  EXPECT_EQ(**testing::unprotect_now(store, R"({"access_token":"a"})"), R"({"access_token":"a"})");
  EXPECT_EQ(**testing::unprotect_now(store, ""), "");
  // The count covers both calls above, the empty text included.
  EXPECT_EQ(keys.loads, 0) << "plain files need no key";
}

TEST(SecureStore, FailsWhenNoStoreCanHoldAKey) {
  testing::MemoryKeyStore keys;
  keys.refuse = secure_store::KeyAnswer::unavailable("key store offline");
  secure_store::SecureStore store({&keys});
  auto sealed = testing::protect_now(store, "x");
  ASSERT_FALSE(sealed.ok());
  // Only a substring is compared, so the store's reason must survive while the wording around it
  // may change.
  EXPECT_NE(sealed.error().find("key store offline"), std::string::npos);
}

// What each answer of the key's store makes of a sealed session: only a store that
// answered gives the file up.
TEST(SecureStore, OnlyAnAnsweredMissingKeyMakesASealUnreadable) {
  testing::MemoryKeyStore keys('S');
  secure_store::SecureStore store({&keys});
  // Sealed before any answer is forced, so the fake holds the matching key that the first case
  // relies on.
  const std::string sealed = *testing::protect_now(store, "session");
  // An empty `answer` lets the fake reply from its own key. `opened` has two layers: outer empty
  // means an error, inner empty means success with nothing to read, and a string is the text
  // handed back.
  struct Case {
    const char* name;
    std::optional<secure_store::KeyAnswer> answer;
    std::optional<std::optional<std::string>> opened;  // none: a failure
  } cases[] = {
      {"key found", std::nullopt, std::optional<std::string>("session")},
      {"key missing: the bytes come back as they are, to be dropped as damaged", secure_store::KeyAnswer::missing(),
       std::optional<std::string>(sealed)},
      {"keyring locked or silent: nothing to read now, nothing to drop", secure_store::KeyAnswer::unavailable("locked"),
       std::optional<std::string>()},
      {"a key that does not open it, even asked again: nothing to read now, nothing to drop",
       secure_store::KeyAnswer::found(secure_store::SessionKey{}), std::optional<std::string>()},
      {"key file unreadable: reported", secure_store::KeyAnswer::failed("Permission denied"), std::nullopt},
  };
  for (const auto& c : cases) {
    keys.refuse = c.answer;
    keys.loads = 0;
    auto opened = testing::unprotect_now(store, sealed);
    // The conditional binds last, so this reads as (answer set and Found) ? 2 : 1. A forced wrong
    // key is loaded twice, while the plain "key found" case has no forced answer and expects 1.
    EXPECT_EQ(keys.loads, c.answer && c.answer->kind == secure_store::KeyAnswer::Kind::Found ? 2 : 1) << c.name;
    // Must stop the test on a mismatch, because the success branch below dereferences `c.opened`.
    ASSERT_EQ(opened.ok(), c.opened.has_value()) << c.name;
    if (opened)
      EXPECT_EQ(*opened, *c.opened) << c.name;
    else
      EXPECT_EQ(opened.error(), "Permission denied") << c.name;
  }
}

// Runs the main context until the store has answered (the Secret Service answers later).
secure_store::KeyAnswer ask(secure_store::KeyStore& store,
                            const std::optional<secure_store::SessionKey>& to_store = std::nullopt) {
  std::optional<secure_store::KeyAnswer> answer;
  // Capturing by reference is sound because the function does not return before the callback has
  // filled `answer`. A store that answers at once skips the loop, and one that never answers
  // blocks the test.
  auto done = [&answer](secure_store::KeyAnswer result) { answer = std::move(result); };
  if (to_store)
    store.store(*to_store, done);
  else
    store.load(done);
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

TEST(FileKeyStore, KeepsTheKeyInAPrivateFile) {
  testing::TempHome home;
  auto path = home.root() / "config" / "app" / "session.key";
  secure_store::FileKeyStore store(path);
  EXPECT_EQ(ask(store).kind, secure_store::KeyAnswer::Kind::Missing);
  secure_store::SessionKey key{};
  key[0] = 42;
  ASSERT_EQ(ask(store, key).kind, secure_store::KeyAnswer::Kind::Found);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ask(store).key[0], 42);
  // Five bytes cannot be a whole key, which has at least 32 bytes.
  testing::write_file(path, "short");
  EXPECT_EQ(ask(store).kind, secure_store::KeyAnswer::Kind::Missing) << "a damaged key file counts as no key";
  ::chmod(path.parent_path().c_str(), 0);
  // With the directory at mode 0 an ordinary user cannot reach the file, and the store must then
  // answer Failed, not Missing. If the file is still reachable, the check is skipped.
  if (::access(path.c_str(), F_OK) != 0) {  // root reads through permissions
    EXPECT_EQ(ask(store).kind, secure_store::KeyAnswer::Kind::Failed)
        << "a key file that cannot be looked at may still exist";
  }
  ::chmod(path.parent_path().c_str(), 0700);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Talks to the session's real Secret Service (gnome-keyring in the test desktop).
TEST(SecretServiceKeyStore, StoresAndFindsTheKey) {
  // The temporary store lives until the end of the full expression, so it outlasts the wait inside
  // ask().
  auto before = ask(*std::make_unique<secure_store::SecretServiceKeyStore>("io.brushwell.keystore-test"));
  if (before.kind == secure_store::KeyAnswer::Kind::Unavailable) {
    // Setting the variable, even to an empty value, turns the skip into a failure, for runs where
    // the service has to be present.
    if (std::getenv("BRUSHWELL_REQUIRE_SECRET_SERVICE")) FAIL() << before.reason;
    GTEST_SKIP() << "no Secret Service: " << before.reason;
  }
  secure_store::SessionKey key{};
  key[31] = 7;
  {
    secure_store::SecretServiceKeyStore store("io.brushwell.keystore-test");
    auto found = ask(store);
    // Kept from an earlier run, or stored now.
    auto stored = found.kind == secure_store::KeyAnswer::Kind::Found ? found : ask(store, key);
    ASSERT_EQ(stored.kind, secure_store::KeyAnswer::Kind::Found) << stored.reason;
    // A key kept from an earlier run can differ from the one built above, so the comparison below
    // uses whatever the service holds.
    key = stored.key;
  }
  // A second object under the same name, made after the first is destroyed, so the key has to come
  // from the service and not from memory.
  secure_store::SecretServiceKeyStore next_start("io.brushwell.keystore-test");
  auto loaded = ask(next_start);
  ASSERT_EQ(loaded.kind, secure_store::KeyAnswer::Kind::Found) << loaded.reason;
  EXPECT_EQ(loaded.key, key);
}

}  // namespace
}  // namespace bw
