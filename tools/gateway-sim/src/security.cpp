/*
 * Wraps libsodium for random tokens and ids, hashes of secrets, and passwords. init_security must
 * succeed before the rest is used. Random tokens get a fast, repeatable hash that can be compared
 * later, while passwords get a slow, salted one with its own check.
 */
#include "security.hpp"

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace bw::gateway_sim {

bool init_security() { return sodium_init() >= 0; }

std::string new_secret_token(std::string_view prefix) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The size includes the terminating zero: 32 bytes need 43 characters plus one.
  std::vector<char> text(sodium_base64_ENCODED_LEN(sizeof raw, variant));
  sodium_bin2base64(text.data(), text.size(), raw, sizeof raw, variant);
  sodium_memzero(raw, sizeof raw);
  return std::string(prefix) + text.data();
}

// No key or salt is used, so equal secrets give equal 64-character hex strings.
std::string secret_hash(std::string_view secret) {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  char hex[crypto_generichash_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string new_id(std::string_view prefix) {
  unsigned char raw[12];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(prefix) + hex;
}

// The result is text, so leading zeros survive.
std::string random_digits(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return out;
}

uint32_t random_below(uint32_t upper) { return upper == 0 ? 0 : randombytes_uniform(upper); }

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // Hashing can fail for lack of memory; verify_password rejects the empty result.
    return {};
  }
  return out;
}

bool verify_password(const std::string& stored_hash, const std::string& password) {
  if (stored_hash.empty()) return false;
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

// Only the length check can end early; equal lengths are compared in constant time.
bool equal_secrets(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bw::gateway_sim
