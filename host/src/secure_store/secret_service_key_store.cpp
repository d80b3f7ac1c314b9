#include "secure_store/secret_service_key_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <vector>

namespace bw {

namespace {

const SecretSchema* session_key_schema() {
  static const SecretSchema schema = {
      "io.brushwell.SessionKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "the Secret Service did not answer";
  if (error) g_error_free(error);
  return "secret service: " + text;
}

}  // namespace

Result<std::optional<SessionKey>> SecretServiceKeyStore::load() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(session_key_schema(), nullptr, &error, "application",
                                              app_id_.c_str(), nullptr);
  if (error) return fail(take_error(error));
  if (!secret) return std::optional<SessionKey>{};
  SessionKey key{};
  std::size_t length = 0;
  bool valid = sodium_base642bin(key.data(), key.size(), secret, std::strlen(secret), nullptr, &length, nullptr,
                                 sodium_base64_VARIANT_ORIGINAL) == 0 &&
               length == key.size();
  secret_password_free(secret);
  if (!valid) return std::optional<SessionKey>{};
  return std::optional<SessionKey>{key};
}

Result<void> SecretServiceKeyStore::store(const SessionKey& key) {
  std::vector<char> encoded(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(session_key_schema(), SECRET_COLLECTION_DEFAULT,
                                               "Brushwell session key", encoded.data(), nullptr, &error,
                                               "application", app_id_.c_str(), nullptr);
  sodium_memzero(encoded.data(), encoded.size());
  if (error || !stored) return fail(take_error(error));
  return {};
}

}  // namespace bw
