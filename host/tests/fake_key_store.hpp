#pragma once
#include "secure_store/key_store.hpp"

namespace bw::testing {

class MemoryKeyStore final : public KeyStore {
 public:
  explicit MemoryKeyStore(char tag = 'M') : tag_(tag) {}
  char tag() const override { return tag_; }
  Result<std::optional<SessionKey>> load() override {
    if (!answers) return fail("key store offline");
    return key;
  }
  Result<void> store(const SessionKey& value) override {
    if (!answers) return fail("key store offline");
    key = value;
    return {};
  }

  bool answers = true;
  std::optional<SessionKey> key;

 private:
  char tag_;
};

}  // namespace bw::testing
