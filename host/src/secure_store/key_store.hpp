#pragma once
// Where the key that protects the stored session lives.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bw::secure_store {

using SessionKey = std::array<std::uint8_t, 32>;

// What a key store said when asked for the session key.
struct KeyAnswer {
  enum class Kind {
    Found,        // `key` is the key
    Missing,      // the store answered that it holds no key: what it sealed can never be opened again
    Unavailable,  // the store could not or would not say (locked, prompt dismissed, silent, not running);
                  // the key may well still exist, so nothing sealed with it may be given up
    Failed,       // a local failure worth reporting as it stands (`reason`), such as an unreadable key file
  };
  Kind kind = Kind::Unavailable;
  SessionKey key{};
  std::string reason;
  // Further keys a Found store holds (a keyring with the key item in two collections): what
  // `key` does not open may have been sealed with one of these. New seals use `key`.
  std::vector<SessionKey> others{};

  static KeyAnswer found(const SessionKey& key) { return {Kind::Found, key, {}, {}}; }
  static KeyAnswer found(const std::vector<SessionKey>& keys) {
    return {Kind::Found, keys.front(), {}, std::vector<SessionKey>(keys.begin() + 1, keys.end())};
  }
  static KeyAnswer missing() { return {Kind::Missing, {}, {}, {}}; }
  static KeyAnswer unavailable(std::string why) { return {Kind::Unavailable, {}, std::move(why), {}}; }
  static KeyAnswer failed(std::string why) { return {Kind::Failed, {}, std::move(why), {}}; }
};

// Both calls answer exactly once, on the main thread: at once when the store is local or
// already knows, later when it has to ask another process. They never block.
class KeyStore {
 public:
  using Answer = std::function<void(KeyAnswer)>;
  virtual ~KeyStore() = default;
  // One byte recorded in the protected file, so `unprotect` asks the same store.
  virtual char tag() const = 0;
  virtual void load(Answer done) = 0;
  // As `load`, but asks the store itself again past any key kept in memory: another
  // instance of the app may have stored a key since this one looked.
  virtual void reload(Answer done) { load(std::move(done)); }
  // Keeps `key` as the store's key, for a store that answered Missing or Unavailable. The
  // answer is Found with the key actually in use, which is an existing one if the store
  // turned out to hold one already: seal with the answered key, not with `key`. A key the
  // store holds is never replaced, since files sealed with it may still exist.
  virtual void store(const SessionKey& key, Answer done) = 0;
};

}  // namespace bw::secure_store
