// Whatever lies in the stored session file (damaged, truncated, from an earlier installation,
// protected with a key that is gone) loads as a session or as none, never as a crash.
//
// Input: the file's bytes. An input starting with '!' is first protected with the key store's
// key, so the fuzzer also reaches the session parsing behind a valid seal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fuzz_check.hpp"
#include "secure_store/secure_store.hpp"
#include "state/app_paths.hpp"
#include "state/atomic_write.hpp"
#include "state/session_store.hpp"

namespace {

constexpr const char kAppId[] = "io.brushwell.fuzz";

class FixedKeyStore final : public bw::KeyStore {
 public:
  FixedKeyStore(char tag, bool answers, bool has_key) : tag_(tag), answers_(answers), has_key_(has_key) {
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  char tag() const override { return tag_; }
  bw::Result<std::optional<bw::SessionKey>> load() override {
    if (!answers_) return bw::fail("key store offline");
    if (!has_key_) return std::optional<bw::SessionKey>{};
    return std::optional<bw::SessionKey>{key_};
  }
  bw::Result<void> store(const bw::SessionKey&) override { return bw::fail("read-only key store"); }

 private:
  char tag_;
  bool answers_;
  bool has_key_;
  bw::SessionKey key_{};
};

// 'F' holds the key, 'E' answers without a key (it was lost), 'X' does not answer.
FixedKeyStore with_key('F', true, true);
FixedKeyStore without_key('E', true, false);
FixedKeyStore offline('X', false, false);
bw::SecureStore secure({&with_key, &without_key, &offline});
std::filesystem::path session_path;
std::string data_home;

void remove_data_home() {
  std::error_code ignored;
  std::filesystem::remove_all(data_home, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private data directory, so the real session of whoever runs this is never touched.
  // In memory when possible: every input is written with a flush, which is slow on a disk.
  std::error_code error;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / "bw-fuzz-session-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  data_home = pattern;
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  std::atexit(remove_data_home);
  auto path = bw::state_file_path(kAppId);
  if (!path) std::abort();
  session_path = *path;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string stored(input);
  bool sealed_here = !input.empty() && input.front() == '!';
  if (sealed_here) {
    auto sealed = secure.protect(input.substr(1));
    FUZZ_CHECK(sealed);
    stored = *sealed;
    auto opened = secure.unprotect(stored);
    FUZZ_CHECK(opened && *opened == input.substr(1));
  }

  // unprotect on its own: only an unanswering key store is a failure.
  auto opened = secure.unprotect(stored);
  bool offline_seal = bw::SecureStore::looks_protected(stored) && stored.size() > 5 && stored[5] == 'X' &&
                      stored.size() >= 6 + 24 + 16 && stored[4] == 1;
  FUZZ_CHECK(opened.ok() != offline_seal);

  // The whole load_auth_state path, from the file.
  FUZZ_CHECK(bw::write_file_atomically(session_path, stored, 0600));
  auto loaded = bw::SessionStore(kAppId, secure).load();
  FUZZ_CHECK(loaded.ok() != offline_seal);
  if (loaded && *loaded) {
    // A session that loads is stored again unchanged, and reads back the same.
    FUZZ_CHECK(!(*loaded)->user_id.empty() || bw::parse_auth_state(*opened));
    auto reparsed = bw::parse_auth_state(bw::serialize_auth_state(**loaded));
    FUZZ_CHECK(reparsed && *reparsed == **loaded);
  }
  if (loaded && !*loaded) {
    // A file that cannot be read as a session is removed.
    std::error_code error;
    FUZZ_CHECK(!std::filesystem::exists(session_path, error));
  }
  if (sealed_here && loaded && *loaded == std::nullopt) {
    FUZZ_CHECK(!bw::parse_auth_state(std::string(input.substr(1))));
  }
  return 0;
}
