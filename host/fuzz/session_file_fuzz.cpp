// Whatever lies in the stored session file (damaged, truncated, from an earlier installation,
// protected with a key that is gone) loads as a session or as none, never as a crash.
//
// Input: the file's bytes. An input starting with '!' is first protected with the key store's
// key, so the fuzzer also reaches the session parsing behind a valid seal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/atomic_write.hpp"
#include "fuzz_check.hpp"
#include "secure_store/secure_store.hpp"
#include "state/app_paths.hpp"
#include "state/session_store.hpp"

namespace {

constexpr const char kAppId[] = "io.brushwell.fuzz";

class FixedKeyStore final : public bw::secure_store::KeyStore {
 public:
  FixedKeyStore(char tag, bool answers, bool has_key) : tag_(tag), answers_(answers), has_key_(has_key) {
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  char tag() const override { return tag_; }
  void load(Answer done) override {
    if (!answers_) return done(bw::secure_store::KeyAnswer::unavailable("key store offline"));
    if (!has_key_) return done(bw::secure_store::KeyAnswer::missing());
    done(bw::secure_store::KeyAnswer::found(key_));
  }
  void store(const bw::secure_store::SessionKey&, Answer done) override {
    done(bw::secure_store::KeyAnswer::unavailable("read-only key store"));
  }

 private:
  char tag_;
  bool answers_;
  bool has_key_;
  bw::secure_store::SessionKey key_{};
};

// 'F' holds the key, 'E' answers without a key (it was lost), 'X' does not answer (a
// locked or silent keyring).
FixedKeyStore with_key('F', true, true);
FixedKeyStore without_key('E', true, false);
FixedKeyStore offline('X', false, false);
bw::secure_store::SecureStore secure({&with_key, &without_key, &offline});
std::filesystem::path session_path;
std::string data_home;

void remove_data_home() {
  std::error_code ignored;
  std::filesystem::remove_all(data_home, ignored);
}

// The stores here answer at once, so every call has answered when it returns.
template <class T, class Start>
std::optional<bw::Result<T>> answer_of(Start start) {
  std::optional<bw::Result<T>> answer;
  start([&answer](bw::Result<T> result) { answer.emplace(std::move(result)); });
  return answer;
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
  auto path = bw::state::state_file_path(kAppId);
  if (!path) std::abort();
  session_path = *path;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string stored(input);
  bool sealed_here = !input.empty() && input.front() == '!';
  if (sealed_here) {
    auto sealed = answer_of<std::string>([&](auto done) { secure.protect(std::string(input.substr(1)), done); });
    FUZZ_CHECK(sealed && *sealed);
    stored = **sealed;
    auto opened = answer_of<std::optional<std::string>>([&](auto done) { secure.unprotect(stored, done); });
    FUZZ_CHECK(opened && *opened && **opened && ***opened == input.substr(1));
  }

  // unprotect on its own: nothing fails. A seal whose key store does not answer leaves
  // nothing to read, and so may one of the store that holds a key (that key may not be the
  // one it was sealed with); every other input has something to read.
  auto opened = answer_of<std::optional<std::string>>([&](auto done) { secure.unprotect(stored, done); });
  bool well_formed_seal =
      bw::secure_store::SecureStore::looks_protected(stored) && stored.size() >= 6 + 24 + 16 && stored[4] == 1;
  bool offline_seal = well_formed_seal && stored[5] == 'X';
  bool keyed_seal = well_formed_seal && stored[5] == 'F';
  FUZZ_CHECK(opened && *opened);
  if (offline_seal) FUZZ_CHECK(!(**opened).has_value());
  if (!offline_seal && !keyed_seal) FUZZ_CHECK((**opened).has_value());
  bool out_of_reach = !(**opened).has_value();

  // The whole load_auth_state path, from the file.
  FUZZ_CHECK(bw::write_file_atomically(session_path, stored, 0600));
  bw::state::SessionStore sessions(kAppId, secure);
  auto loaded = answer_of<std::optional<bw::state::AuthState>>([&](auto done) { sessions.load(done); });
  FUZZ_CHECK(loaded && *loaded);
  std::error_code error;
  bool file_remains = std::filesystem::exists(session_path, error);
  if (out_of_reach) {
    // A key out of reach, or one that does not open the seal, signs out for now and never
    // costs the file.
    FUZZ_CHECK(!**loaded && file_remains);
  }
  if (**loaded) {
    // A session that loads is stored again unchanged, and reads back the same.
    const bw::state::AuthState& state = ***loaded;
    FUZZ_CHECK(!state.user_id.empty() || bw::state::parse_auth_state(***opened));
    auto reparsed = bw::state::parse_auth_state(bw::state::serialize_auth_state(state));
    FUZZ_CHECK(reparsed && *reparsed == state);
  }
  if (!**loaded && !out_of_reach) {
    // A file that cannot be read as a session is removed.
    FUZZ_CHECK(!file_remains);
  }
  if (sealed_here && !**loaded) {
    FUZZ_CHECK(!bw::state::parse_auth_state(std::string(input.substr(1))));
  }
  return 0;
}
