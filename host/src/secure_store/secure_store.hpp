#pragma once
// protect / unprotect of the serialised session: authenticated encryption with a
// random per-user key held in the Secret Service (or, without one, in a private file).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "secure_store/key_store.hpp"

namespace bw {

class SecureStore {
 public:
  // Stores are tried in order when protecting; the first that answers holds the key.
  explicit SecureStore(std::vector<KeyStore*> stores) : stores_(std::move(stores)) {}

  Result<std::string> protect(std::string_view plain);
  // Plain JSON from earlier installations is answered unchanged. Protected bytes that
  // cannot be opened (damaged, or their key is gone) are answered unchanged too, so
  // the caller treats them as a damaged session file.
  Result<std::string> unprotect(std::string_view stored);

  static bool looks_protected(std::string_view stored);

 private:
  std::vector<KeyStore*> stores_;
};

}  // namespace bw
