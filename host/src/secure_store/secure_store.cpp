#include "secure_store/secure_store.hpp"

#include <sodium.h>

#include <cstring>
#include <memory>

namespace bw::secure_store {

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

bool well_formed(std::string_view stored) {
  return stored.size() >= kHeaderSize + kNonceSize + kTagSize && static_cast<std::uint8_t>(stored[4]) == kVersion;
}

std::string seal(std::string_view plain, char tag, const SessionKey& key) {
  std::string out(kHeaderSize + kNonceSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[4] = static_cast<char>(kVersion);
  out[5] = tag;
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kHeaderSize);
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + kHeaderSize + kNonceSize),
                                             &written, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), reinterpret_cast<const unsigned char*>(out.data()),
                                             kHeaderSize, nullptr, nonce, key.data());
  out.resize(kHeaderSize + kNonceSize + written);
  return out;
}

std::optional<std::string> open_sealed(std::string_view stored, const SessionKey& key) {
  std::string plain(stored.size() - kHeaderSize - kNonceSize - kTagSize, '\0');
  unsigned long long length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
                                                      bytes + kHeaderSize + kNonceSize,
                                                      stored.size() - kHeaderSize - kNonceSize, bytes, kHeaderSize,
                                                      bytes + kHeaderSize, key.data());
  if (rc != 0) return std::nullopt;
  plain.resize(length);
  return plain;
}

}  // namespace

bool SecureStore::looks_protected(std::string_view stored) {
  return stored.size() >= sizeof kMagic && std::memcmp(stored.data(), kMagic, sizeof kMagic) == 0;
}

KeyStore* SecureStore::owner_of(std::string_view stored) const {
  if (!looks_protected(stored) || !well_formed(stored)) return nullptr;
  KeyStore* owner = nullptr;
  for (KeyStore* store : stores_)
    if (store->tag() == stored[5]) owner = store;
  return owner;
}

void SecureStore::protect(std::string plain, Protected done) {
  if (!sodium_ready()) return done(fail("the crypto library could not be initialised"));
  protect_with(0, std::move(plain), "no key store is available", std::move(done));
}

void SecureStore::protect_with(std::size_t index, std::string plain, std::string last_error, Protected done) {
  if (index >= stores_.size()) return done(fail("the session could not be protected: " + last_error));
  KeyStore* store = stores_[index];
  auto finish = [this, index, store, plain, done](const KeyAnswer& answer) {
    if (answer.kind == KeyAnswer::Kind::Found) {
      SessionKey key = answer.key;
      std::string sealed = seal(plain, store->tag(), key);
      sodium_memzero(key.data(), key.size());
      return done(std::move(sealed));
    }
    protect_with(index + 1, plain, answer.reason.empty() ? "no key could be stored" : answer.reason, done);
  };
  store->load([store, finish](const KeyAnswer& answer) {
    if (answer.kind == KeyAnswer::Kind::Found || answer.kind == KeyAnswer::Kind::Failed) return finish(answer);
    // No key yet, or the store would not say: offer it a new one. A store that turns out
    // to hold a key answers with that one, so an existing key is never replaced.
    SessionKey fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    store->store(fresh, finish);
    sodium_memzero(fresh.data(), fresh.size());
  });
}

namespace {

std::optional<std::string> open_with_any(std::string_view stored, const KeyAnswer& answer) {
  if (auto plain = open_sealed(stored, answer.key)) return plain;
  for (const SessionKey& other : answer.others)
    if (auto plain = open_sealed(stored, other)) return plain;
  return std::nullopt;
}

// What the owner's answer makes of the sealed bytes. A key that does not open them proves
// nothing about the file: another instance may have stored a newer key, or the keyring
// holds the key twice and answered the other one first. So that is asked once more past
// any key in memory, and then counts as a key out of reach; only an answered Missing
// gives the file up.
void answer_unprotect(KeyStore* owner, std::string stored, const KeyAnswer& answer, bool asked_again,
                      const SecureStore::Unprotected& done) {
  switch (answer.kind) {
    case KeyAnswer::Kind::Found:
      if (auto plain = open_with_any(stored, answer)) return done(std::optional<std::string>(std::move(*plain)));
      if (asked_again) return done(std::optional<std::string>());
      return owner->reload([owner, stored = std::move(stored), done](const KeyAnswer& fresh) {
        answer_unprotect(owner, stored, fresh, true, done);
      });
    case KeyAnswer::Kind::Missing:
      return done(std::optional<std::string>(std::move(stored)));
    case KeyAnswer::Kind::Unavailable:
      return done(std::optional<std::string>());
    case KeyAnswer::Kind::Failed:
      return done(fail(answer.reason));
  }
}

}  // namespace

void SecureStore::unprotect(std::string stored, Unprotected done) {
  if (!looks_protected(stored)) return done(std::optional<std::string>(std::move(stored)));
  if (!sodium_ready()) return done(fail("the crypto library could not be initialised"));
  KeyStore* owner = owner_of(stored);
  if (!owner) return done(std::optional<std::string>(std::move(stored)));
  owner->load([owner, stored = std::move(stored), done](const KeyAnswer& answer) {
    answer_unprotect(owner, stored, answer, false, done);
  });
}

void SecureStore::prepare(std::string_view stored) {
  if (KeyStore* owner = owner_of(stored)) owner->load([](const KeyAnswer&) {});
}

}  // namespace bw::secure_store
