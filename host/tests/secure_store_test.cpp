#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_key_store.hpp"
#include "secure_store/file_key_store.hpp"
#include "secure_store/secret_service_key_store.hpp"
#include "secure_store/secure_store.hpp"
#include "test_support.hpp"

namespace bw {
namespace {

TEST(SecureStore, RoundTripsAndRecordsWhichStoreHoldsTheKey) {
  testing::MemoryKeyStore offline('S'), fallback('F');
  offline.answers = false;
  SecureStore store({&offline, &fallback});
  auto sealed = store.protect("{\"user_id\":\"u\"}");
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(SecureStore::looks_protected(*sealed));
  EXPECT_EQ((*sealed)[5], 'F');
  EXPECT_TRUE(fallback.key.has_value());
  EXPECT_EQ(*store.unprotect(*sealed), "{\"user_id\":\"u\"}");
  // Two protections of the same text differ (fresh nonce).
  EXPECT_NE(*store.protect("x"), *store.protect("x"));
}

TEST(SecureStore, PlainJsonFromEarlierInstallationsPassesUnchanged) {
  testing::MemoryKeyStore keys;
  SecureStore store({&keys});
  EXPECT_EQ(*store.unprotect(R"({"access_token":"a"})"), R"({"access_token":"a"})");
  EXPECT_EQ(*store.unprotect(""), "");
}

TEST(SecureStore, FailsWhenNoStoreAnswers) {
  testing::MemoryKeyStore keys;
  keys.answers = false;
  SecureStore store({&keys});
  auto sealed = store.protect("x");
  ASSERT_FALSE(sealed.ok());
  EXPECT_NE(sealed.error().find("key store offline"), std::string::npos);
}

TEST(FileKeyStore, KeepsTheKeyInAPrivateFile) {
  testing::TempHome home;
  auto path = home.root() / "config" / "app" / "session.key";
  FileKeyStore store(path);
  EXPECT_FALSE(store.load()->has_value());
  SessionKey key{};
  key[0] = 42;
  ASSERT_TRUE(store.store(key).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ((**store.load())[0], 42);
  testing::write_file(path, "short");
  EXPECT_FALSE(store.load()->has_value()) << "a damaged key file counts as no key";
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Talks to the session's real Secret Service (gnome-keyring in the test desktop).
TEST(SecretServiceKeyStore, StoresAndFindsTheKey) {
  SecretServiceKeyStore store("io.brushwell.keystore-test");
  auto before = store.load();
  if (!before) {
    if (std::getenv("BRUSHWELL_REQUIRE_SECRET_SERVICE")) FAIL() << before.error();
    GTEST_SKIP() << "no Secret Service: " << before.error();
  }
  SessionKey key{};
  key[31] = 7;
  ASSERT_TRUE(store.store(key).ok());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((**loaded)[31], 7);
}

}  // namespace
}  // namespace bw
