#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "secure_store/key_store.hpp"

namespace bw::secure_store {

// The key as a password item of the user's Secret Service (GNOME Keyring, KWallet, ...),
// asked through libsecret's asynchronous calls so the main loop never waits on it. The
// key is kept in memory once known, so only the first use costs a round trip.
//
// A keyring that has not answered within `answer_within` counts as unavailable for the
// callers waiting on it; the request itself carries on, and a late answer is used by
// later calls. A locked keyring whose unlock prompt is dismissed, or one that cannot be
// reached, stays unavailable for the rest of the run (no prompt on every command);
// only the first `store` of the run asks it again. A store searches first and keeps a key
// it finds: an item holding a key is never replaced.
class SecretServiceKeyStore final : public KeyStore {
 public:
  static constexpr std::chrono::milliseconds kAnswerWithin{10000};

  explicit SecretServiceKeyStore(std::string app_id, std::chrono::milliseconds answer_within = kAnswerWithin);
  ~SecretServiceKeyStore() override;
  SecretServiceKeyStore(const SecretServiceKeyStore&) = delete;
  SecretServiceKeyStore& operator=(const SecretServiceKeyStore&) = delete;

  char tag() const override { return 'S'; }
  void load(Answer done) override;
  void reload(Answer done) override;
  void store(const SessionKey& key, Answer done) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bw::secure_store
