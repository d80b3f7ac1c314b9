#include "secure_store/file_key_store.hpp"

#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/system_error.hpp"

namespace bw::secure_store {

void FileKeyStore::load(Answer done) {
  std::error_code error;
  bool exists = std::filesystem::exists(path_, error);
  // A file that cannot even be looked at may still hold the key: say so rather than "missing".
  if (error) return done(KeyAnswer::failed(system_error_text(error)));
  if (!exists) return done(KeyAnswer::missing());
  auto bytes = read_whole_file(path_);
  if (!bytes) return done(KeyAnswer::failed(bytes.error()));
  // A key file of the wrong size is as good as none.
  if (bytes->size() != SessionKey{}.size()) return done(KeyAnswer::missing());
  SessionKey key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  done(KeyAnswer::found(key));
}

void FileKeyStore::store(const SessionKey& key, Answer done) {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) return done(KeyAnswer::failed(system_error_text(error)));
  ::chmod(path_.parent_path().c_str(), S_IRWXU);
  auto written = write_file_atomically(path_, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                       S_IRUSR | S_IWUSR);
  if (!written) return done(KeyAnswer::failed(written.error()));
  done(KeyAnswer::found(key));
}

}  // namespace bw::secure_store
