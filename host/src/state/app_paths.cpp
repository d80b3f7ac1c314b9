/*
 * Works out where the application keeps its data, configuration and cache, and the full paths of
 * two files in the data directory. Each directory comes from an XDG variable or a fallback under
 * the home directory, with the application identifier appended. Only the two file path functions
 * create a directory, and the environment is read again on each call.
 */
#include "state/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/system_error.hpp"

namespace bw::state {

namespace {

// An empty HOME counts as unset and leads to the user database; an empty result means that neither
// names a home.
std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  return {};
}

// XDG rule: a relative value of the variable is ignored.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback, const std::string& app_id) {
  std::filesystem::path base;
  // Testing the first character also rejects an empty value. With XDG_DATA_HOME set to `data`, the
  // base is still `.local/share` under the home directory.
  if (const char* value = std::getenv(variable); value && *value == '/') {
    base = value;
  } else {
    std::string home = home_dir();
    if (home.empty()) return fail("unknown path");
    base = std::filesystem::path(home) / fallback;
  }
  return base / app_id;
}

Result<std::filesystem::path> file_in_data_dir(const std::string& app_id, const char* name) {
  auto dir = resolve_app_data_dir(app_id);
  if (!dir) return dir;
  std::error_code error;
  // A directory that already exists is no error here.
  std::filesystem::create_directories(*dir, error);
  if (error) return fail(system_error_text(error));
  return *dir / name;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const std::string& app_id) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", app_id);
}

Result<std::filesystem::path> resolve_app_config_dir(const std::string& app_id) {
  return xdg_dir("XDG_CONFIG_HOME", ".config", app_id);
}

Result<std::filesystem::path> resolve_app_cache_dir(const std::string& app_id) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", app_id);
}

Result<std::filesystem::path> state_file_path(const std::string& app_id) {
  return file_in_data_dir(app_id, kAuthStateFileName);
}

Result<std::filesystem::path> preferences_file_path(const std::string& app_id) {
  return file_in_data_dir(app_id, kPreferencesFileName);
}

}  // namespace bw::state
