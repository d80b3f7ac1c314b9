#pragma once
#include <optional>
#include <string>

#include "common/result.hpp"
#include "secure_store/secure_store.hpp"
#include "state/auth_state.hpp"

namespace bw {

// The stored session: read anew, written whole and removed on every call; nothing is cached.
class SessionStore {
 public:
  SessionStore(std::string app_id, SecureStore& secure) : app_id_(std::move(app_id)), secure_(secure) {}

  Result<std::optional<AuthState>> load();
  Result<void> save(const AuthState& state);
  Result<void> clear();

 private:
  std::string app_id_;
  SecureStore& secure_;
};

}  // namespace bw
