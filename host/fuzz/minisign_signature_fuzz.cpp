// The signature of an update comes with the update document: reading it, and checking a
// package against it, answers a value or a failure text. Only the genuine signature passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fuzz_check.hpp"
#include "updater/minisign.hpp"

namespace {

// A throw-away minisign key pair; the seed corpus holds signatures of kPackage made with it.
constexpr const char kPublicKey[] = "RWSnmo0jjMJDCTZ+gR8BD/UvZwc+b8aAcwsn+8CCkjwhAReDhJ1JVdJJ";
constexpr const char kPackage[] = "hello update\n";

bw::updater::PublicKey trusted_key;
std::filesystem::path package_path;

void remove_package() {
  std::error_code ignored;
  std::filesystem::remove(package_path, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto key = bw::updater::parse_public_key(kPublicKey);
  if (!key) std::abort();
  trusted_key = *key;
  std::string pattern = (std::filesystem::temp_directory_path() / "bw-fuzz-package-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) std::abort();
  ::close(fd);
  package_path = pattern;
  std::ofstream(package_path, std::ios::binary) << kPackage;
  std::atexit(remove_package);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The updater public key is a build setting, but it is read by the same base64 code.
  auto key = bw::updater::parse_public_key(text);
  if (key)
    FUZZ_CHECK(bw::updater::key_id_text(key->key_id).size() == 16);
  else
    FUZZ_CHECK(!key.error().empty());

  auto signature = bw::updater::parse_signature(text);
  if (!signature) {
    FUZZ_CHECK(!signature.error().empty());
    return 0;
  }
  auto verified = bw::updater::verify_file(package_path, *signature, trusted_key);
  if (!verified) FUZZ_CHECK(!verified.error().empty());
  return 0;
}
