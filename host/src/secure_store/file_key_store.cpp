#include "secure_store/file_key_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/system_error.hpp"
#include "state/atomic_write.hpp"

namespace bw {

Result<std::optional<SessionKey>> FileKeyStore::load() {
  std::error_code error;
  if (!std::filesystem::exists(path_, error)) return std::optional<SessionKey>{};
  auto bytes = read_whole_file(path_);
  if (!bytes) return bytes.failure();
  // A key file of the wrong size is as good as none.
  if (bytes->size() != SessionKey{}.size()) return std::optional<SessionKey>{};
  SessionKey key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  return std::optional<SessionKey>{key};
}

Result<void> FileKeyStore::store(const SessionKey& key) {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) return fail(system_error_text(error));
  ::chmod(path_.parent_path().c_str(), S_IRWXU);
  return write_file_atomically(path_, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                               S_IRUSR | S_IWUSR);
}

}  // namespace bw
