/*
 * Reads minisign keys and signatures from text and checks a downloaded file against them. The
 * parsers undo the base64 layers and cut the fixed byte layout into PublicKey and Signature.
 * verify_file then compares key ids, streams the file through the hash its algorithm calls for,
 * checks the file signature, and last checks the global signature over the trusted comment. The
 * legacy algorithm needs its own Ed25519 check here, because libsodium's detached verification
 * takes the whole message in memory. The entry points that do base64 or cryptography initialise
 * libsodium themselves, so they need no set-up call.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/system_error.hpp"

namespace bw::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm bytes, eight of key id and 32 of key make 42; a signature has 64 bytes in the last
// place and makes 74. The offsets 2 and 10 used in the copies below follow from this layout.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// sodium_init answers 1 when the library is already initialised, so repeated calls succeed and
// only a negative answer is a failure.
bool init_sodium() { return sodium_init() >= 0; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 covers a remainder lost in the division. A
  // key line of 56 characters gets 45 bytes of room and fills 42; `length` then trims the vector.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character without failing, so the
  // comparison with the end of the text is what rejects trailing junk. Line breaks inside the text
  // are skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines are views into `text`, which must outlive them. "a\nb\n" gives two lines, as a final
// line break adds no empty one, but blank lines in between are kept and count towards the line
// positions parse_signature uses.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text of a minisign file given either as itself or as its base64 text.
std::optional<std::string> file_text(std::string_view given) {
  given = trim(given);
  if (starts_with(given, kUntrustedPrefix)) return std::string(given);
  // Decoding says nothing about the content: the caller still has to find the minisign lines in
  // the result.
  auto decoded = base64_decode(given);
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

Result<PublicKey> key_from_bytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != kPublicKeyBytes) return fail("the updater public key is not a minisign public key");
  if (bytes[0] != 'E' || bytes[1] != 'd')
    return fail("the updater public key uses an unsupported algorithm (only Ed25519 keys are supported)");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
  return key;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// `consume` may already have received blocks when a read fails, so whatever it gathered must be
// dropped on failure, as verify_file does by returning.
Result<void> read_file_chunks(const std::filesystem::path& path,
                              const std::function<void(const unsigned char*, std::size_t)>& consume) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(last_system_error_text());
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0) consume(buffer.data(), got);
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 65536 bytes fills the buffer once, then a read of 0 bytes ends the loop without calling
    // `consume`.
    if (got < buffer.size()) {
      if (std::ferror(file.get())) return fail(last_system_error_text());
      return {};
    }
  }
}

// The Ed25519 check [S]B = R + [k]A with k = SHA-512(R || A || M) already computed, as
// libsodium's own verification does it for a message in memory: S below the group order, R and
// A valid points, and R compared as its encoding.
bool ed25519_verify_with_digest(const std::array<std::uint8_t, 64>& signature,
                                const unsigned char (&digest)[crypto_hash_sha512_BYTES],
                                const std::array<std::uint8_t, 32>& key) {
  const unsigned char* r = signature.data();
  const unsigned char* s = signature.data() + 32;
  // The reduction takes 64 bytes, so S is widened with zeros. It comes back unchanged only when it
  // is below the group order; otherwise S plus the order would pass as a second signature for the
  // same message.
  unsigned char wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
  std::memcpy(wide, s, crypto_core_ed25519_SCALARBYTES);
  unsigned char reduced[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  if (sodium_memcmp(reduced, s, sizeof reduced) != 0) return false;
  if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(key.data())) return false;

  unsigned char k[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(k, digest);
  unsigned char sb[crypto_core_ed25519_BYTES];
  unsigned char ka[crypto_core_ed25519_BYTES];
  unsigned char expected_r[crypto_core_ed25519_BYTES];
  // The noclamp variants are needed because S and k are exact scalars: clamping would change their
  // bits and break the equation.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ka, k, key.data()) != 0) return false;
  // The equation is solved for R, so [S]B - [k]A must encode to the very bytes the signature
  // carries.
  if (crypto_core_ed25519_sub(expected_r, sb, ka) != 0) return false;
  return crypto_verify_32(expected_r, r) == 0;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!init_sodium()) return fail("the crypto library could not be initialised");
  text = trim(text);
  if (text.empty()) return fail("no updater public key is configured");
  auto decoded = base64_decode(text);
  if (!decoded) return fail("the updater public key is not valid base64");
  // The key line alone decodes straight to the key.
  if (decoded->size() == kPublicKeyBytes) return key_from_bytes(*decoded);
  // Another length means the text was a whole key file, so the decoded bytes are read as lines.
  // The first line that is neither blank nor a comment has to be the key; later lines are not
  // tried.
  std::string file(decoded->begin(), decoded->end());
  for (std::string_view line : lines_of(file)) {
    line = trim(line);
    if (line.empty() || starts_with(line, kUntrustedPrefix)) continue;
    auto key = base64_decode(line);
    if (!key) return fail("the updater public key is not a minisign public key");
    return key_from_bytes(*key);
  }
  return fail("the updater public key is not a minisign public key");
}

Result<Signature> parse_signature(std::string_view text) {
  auto invalid = [](const std::string& why) { return fail("the update's signature cannot be read: " + why); };
  if (!init_sodium()) return fail("the crypto library could not be initialised");
  auto file = file_text(text);
  if (!file) return invalid("it is neither base64 text nor a minisign signature");
  auto lines = lines_of(*file);
  // The positions are fixed: untrusted comment, signature, trusted comment, global signature.
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix)) return invalid("it is not a minisign signature");
  auto signature_bytes = base64_decode(trim(lines[1]));
  if (!signature_bytes || signature_bytes->size() != kSignatureBytes) return invalid("its signature line is malformed");
  Signature signature;
  std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  // Case alone separates the two: "ED" signs the hash of the file, "Ed" the file itself. Taking
  // one for the other makes verification fail.
  if (algorithm == "ED")
    signature.prehashed = true;
  else if (algorithm != "Ed")
    return invalid("it uses an unsupported signature algorithm");
  std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), signature_bytes->data() + 10, signature.signature.size());
  if (!starts_with(lines[2], kTrustedPrefix)) return invalid("it has no trusted comment");
  // The comment is not trimmed, since the global signature covers its exact bytes and a dropped
  // trailing space would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != signature.global_signature.size())
    return invalid("its trusted comment signature is malformed");
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; minisign prints the number.
  std::string out;
  char digits[3];
  // The index is tested before it is decremented, so the unsigned counter runs from 7 down to 0
  // without wrapping. Bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    out += digits;
  }
  return out;
}

Result<void> check_key_id(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id)
    return fail("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                ") than the updater public key (key id " + key_id_text(key.key_id) + ")");
  return {};
}

Result<void> verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key) {
  if (!init_sodium()) return fail("the crypto library could not be initialised");
  if (auto same_key = check_key_id(signature, key); !same_key) return same_key;

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the full 64-byte output: the signature covers exactly this digest, so another
    // output length would not verify.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = read_file_chunks(file, [&state](const unsigned char* data, std::size_t size) {
      crypto_generichash_update(&state, data, size);
    });
    if (!read) return fail("the downloaded update cannot be read: " + read.error());
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    valid = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    // A legacy signature is Ed25519 over the whole file; its one pass over the message is
    // SHA-512(R || A || M), which is fed block by block.
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // The first 32 signature bytes are R. R and the key must go in before the file, in this order,
    // to give the k that ed25519_verify_with_digest expects.
    crypto_hash_sha512_update(&state, signature.signature.data(), 32);
    crypto_hash_sha512_update(&state, key.key.data(), key.key.size());
    auto read = read_file_chunks(file, [&state](const unsigned char* data, std::size_t size) {
      crypto_hash_sha512_update(&state, data, size);
    });
    if (!read) return fail("the downloaded update cannot be read: " + read.error());
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&state, digest);
    valid = ed25519_verify_with_digest(signature.signature, digest, key.key);
  }
  if (!valid)
    return fail("the update's signature does not match the downloaded package: the package was altered or "
                "cut short, or the signature belongs to another file");

  // The signed message is the 64 signature bytes followed by the comment, so a 20-character
  // comment gives 84 bytes. This ties the comment to this one file signature: a comment taken from
  // another signature fails.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return fail("the trusted comment of the update's signature was altered");
  return {};
}

}  // namespace bw::updater
