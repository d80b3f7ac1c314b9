#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::gateway_sim {

// Must run once before any other function here; false when libsodium cannot start.
bool init_security();

// Opaque bearer secret: prefix + 43 characters of URL-safe base64 (32 random bytes).
std::string new_secret_token(std::string_view prefix);

// What the database keeps of a secret: hex BLAKE2b-256. Same input, same output.
std::string secret_hash(std::string_view secret);

// Record identifiers: prefix + 24 hex characters.
std::string new_id(std::string_view prefix);

// n random decimal digits.
std::string random_digits(int n);

// Uniform random integer in [0, upper).
uint32_t random_below(uint32_t upper);

// Argon2id in libsodium's self-describing string form; empty when hashing failed (out of memory).
std::string hash_password(const std::string& password);
bool verify_password(const std::string& stored_hash, const std::string& password);

// Comparison that takes the same time whatever the content, for secrets of equal length.
bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace bw::gateway_sim
