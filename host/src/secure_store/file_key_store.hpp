#pragma once
#include <filesystem>

#include "secure_store/key_store.hpp"

namespace bw::secure_store {

// Fallback when no Secret Service answers: the key in a file only the user can read,
// kept in the config directory, apart from the session file. Read anew on every use.
class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path path) : path_(std::move(path)) {}
  char tag() const override { return 'F'; }
  void load(Answer done) override;
  void store(const SessionKey& key, Answer done) override;

 private:
  std::filesystem::path path_;
};

}  // namespace bw::secure_store
