#pragma once
// protect / unprotect of the serialised session: authenticated encryption with a
// random per-user key held in the Secret Service (or, without one, in a private file).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "secure_store/key_store.hpp"

namespace bw::secure_store {

class SecureStore {
 public:
  // Answers arrive on the main thread, at once when the key is at hand, later when a key
  // store has to be asked.
  using Protected = std::function<void(Result<std::string>)>;
  // The session text; none when the key exists but is out of reach for now (keyring locked,
  // prompt dismissed, no answer): the stored bytes must then be kept as they are.
  using Unprotected = std::function<void(Result<std::optional<std::string>>)>;

  // Stores are tried in order when protecting; the first that can hold a key does.
  explicit SecureStore(std::vector<KeyStore*> stores) : stores_(std::move(stores)) {}

  void protect(std::string plain, Protected done);
  // Plain JSON from earlier installations is answered unchanged. Protected bytes that can
  // never be opened (malformed, or their store answered that the key is gone) are answered
  // unchanged too, so the caller treats them as a damaged session file. Bytes that the
  // store's keys do not open, even when asked again, answer none: that key may not be
  // the one they were sealed with, and the file must stay.
  void unprotect(std::string stored, Unprotected done);

  // Starts asking for the key that `stored` needs, so a later `unprotect` finds it ready.
  void prepare(std::string_view stored);

  static bool looks_protected(std::string_view stored);

 private:
  void protect_with(std::size_t index, std::string plain, std::string last_error, Protected done);
  KeyStore* owner_of(std::string_view stored) const;

  std::vector<KeyStore*> stores_;
};

}  // namespace bw::secure_store
