#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "secure_store/key_store.hpp"

namespace bw::testing {

// A key store in memory. `refuse` makes it answer that instead of the key; `hold` keeps
// its answers back until `release`, as a keyring waiting on a prompt would.
class MemoryKeyStore final : public secure_store::KeyStore {
 public:
  explicit MemoryKeyStore(char tag = 'M') : tag_(tag) {}
  char tag() const override { return tag_; }
  void load(Answer done) override {
    ++loads;
    later([this, done] {
      if (refuse) return done(*refuse);
      done(key ? secure_store::KeyAnswer::found(*key) : secure_store::KeyAnswer::missing());
    });
  }
  void store(const secure_store::SessionKey& value, Answer done) override {
    later([this, value, done] {
      if (refuse) return done(*refuse);
      if (!key) key = value;
      done(secure_store::KeyAnswer::found(*key));
    });
  }
  void release() {
    hold = false;
    auto waiting = std::move(held);
    held.clear();
    for (auto& answer : waiting) answer();
  }

  std::optional<secure_store::KeyAnswer> refuse;
  std::optional<secure_store::SessionKey> key;
  bool hold = false;
  int loads = 0;

 private:
  void later(std::function<void()> answer) {
    if (hold)
      held.push_back(std::move(answer));
    else
      answer();
  }
  std::vector<std::function<void()>> held;
  char tag_;
};

}  // namespace bw::testing
