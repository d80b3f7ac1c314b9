#include "state/session_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/system_error.hpp"
#include "state/app_paths.hpp"
#include "state/atomic_write.hpp"

namespace bw {

namespace {

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Result<std::optional<AuthState>> SessionStore::load() {
  using Answer = std::optional<AuthState>;
  auto path = state_file_path(app_id_);
  if (!path) return path.failure();
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return Answer{};
  auto bytes = read_whole_file(*path);
  if (!bytes) return bytes.failure();
  auto text = secure_.unprotect(*bytes);
  if (!text) return text.failure();
  if (auto state = parse_auth_state(*text)) return Answer{std::move(state).value()};
  auto legacy = parse_legacy_auth_state(*text);
  if (!legacy || !legacy->user_id || only_white_space(*legacy->user_id)) {
    remove_quietly(*path);
    return Answer{};
  }
  return Answer{AuthState{*legacy->user_id, legacy->access_token, legacy->refresh_token}};
}

Result<void> SessionStore::save(const AuthState& state) {
  auto sealed = secure_.protect(serialize_auth_state(state));
  if (!sealed) return sealed.failure();
  auto path = state_file_path(app_id_);
  if (!path) return path.failure();
  return write_file_atomically(*path, *sealed, S_IRUSR | S_IWUSR);
}

Result<void> SessionStore::clear() {
  auto path = state_file_path(app_id_);
  if (!path) return path.failure();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_system_error_text());
  return {};
}

}  // namespace bw
