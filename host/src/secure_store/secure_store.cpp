#include "secure_store/secure_store.hpp"

#include <sodium.h>

#include <cstring>

namespace bw {

namespace {

// Layout: "BWSS" | version 1 | key-store tag | 24-byte nonce | ciphertext with 16-byte tag.
constexpr char kMagic[4] = {'B', 'W', 'S', 'S'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kMagic + 2;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool SecureStore::looks_protected(std::string_view stored) {
  return stored.size() >= sizeof kMagic && std::memcmp(stored.data(), kMagic, sizeof kMagic) == 0;
}

Result<std::string> SecureStore::protect(std::string_view plain) {
  if (!sodium_ready()) return fail("the crypto library could not be initialised");
  std::string last_error = "no key store is available";
  for (KeyStore* store : stores_) {
    auto existing = store->load();
    if (!existing) {
      last_error = existing.error();
      continue;
    }
    SessionKey key{};
    if (*existing) {
      key = **existing;
    } else {
      randombytes_buf(key.data(), key.size());
      auto stored = store->store(key);
      if (!stored) {
        last_error = stored.error();
        continue;
      }
    }
    std::string out(kHeaderSize + kNonceSize + plain.size() + kTagSize, '\0');
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    out[4] = static_cast<char>(kVersion);
    out[5] = store->tag();
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kHeaderSize);
    randombytes_buf(nonce, kNonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(out.data() + kHeaderSize + kNonceSize), &written,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(out.data()), kHeaderSize, nullptr, nonce, key.data());
    sodium_memzero(key.data(), key.size());
    out.resize(kHeaderSize + kNonceSize + written);
    return out;
  }
  return fail("the session could not be protected: " + last_error);
}

Result<std::string> SecureStore::unprotect(std::string_view stored) {
  if (!looks_protected(stored)) return std::string(stored);
  if (!sodium_ready()) return fail("the crypto library could not be initialised");
  std::string unreadable(stored);
  if (stored.size() < kHeaderSize + kNonceSize + kTagSize || static_cast<std::uint8_t>(stored[4]) != kVersion)
    return unreadable;
  KeyStore* owner = nullptr;
  for (KeyStore* store : stores_)
    if (store->tag() == stored[5]) owner = store;
  if (!owner) return unreadable;
  auto key = owner->load();
  if (!key) return key.failure();  // the store did not answer: worth retrying later
  if (!*key) return unreadable;
  std::string plain(stored.size() - kHeaderSize - kNonceSize - kTagSize, '\0');
  unsigned long long length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, bytes + kHeaderSize + kNonceSize,
      stored.size() - kHeaderSize - kNonceSize, bytes, kHeaderSize, bytes + kHeaderSize, (**key).data());
  if (rc != 0) return unreadable;
  plain.resize(length);
  return plain;
}

}  // namespace bw
