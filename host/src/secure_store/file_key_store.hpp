#pragma once
#include <filesystem>

#include "secure_store/key_store.hpp"

namespace bw {

// Fallback when no Secret Service answers: the key in a file only the user can read,
// kept in the config directory, apart from the session file.
class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path path) : path_(std::move(path)) {}
  char tag() const override { return 'F'; }
  Result<std::optional<SessionKey>> load() override;
  Result<void> store(const SessionKey& key) override;

 private:
  std::filesystem::path path_;
};

}  // namespace bw
