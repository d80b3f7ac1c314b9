#pragma once
#include <string>

#include "secure_store/key_store.hpp"

namespace bw {

// The key as a password item of the user's Secret Service (GNOME Keyring, KWallet, ...).
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string app_id) : app_id_(std::move(app_id)) {}
  char tag() const override { return 'S'; }
  Result<std::optional<SessionKey>> load() override;
  Result<void> store(const SessionKey& key) override;

 private:
  std::string app_id_;
};

}  // namespace bw
