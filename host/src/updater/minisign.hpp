#pragma once
// Minisign public keys and signatures, verified with libsodium: Ed25519 over the file
// ("Ed", legacy) or over its BLAKE2b-512 hash ("ED", pre-hashed), plus the global
// signature that binds the trusted comment to the file's signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace bw::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the base64 text of a whole public key file (its comment line and key line) or
// the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the base64 text of a whole signature file, or the file's own text.
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const KeyId& id);

// Whether `signature` was made with `key`'s key id: known before the package is fetched.
Result<void> check_key_id(const Signature& signature, const PublicKey& key);

// Checks that `file` is exactly what `signature` signed with `key`. The file is read in
// blocks whichever the algorithm, so its size does not matter to memory.
Result<void> verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key);

}  // namespace bw::updater
