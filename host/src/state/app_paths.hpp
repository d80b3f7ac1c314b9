#pragma once
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace bw::state {

inline constexpr const char kAuthStateFileName[] = "auth-state.bin";
inline constexpr const char kPreferencesFileName[] = "client-preferences.json";

// $XDG_DATA_HOME, else ~/.local/share, joined with the application identifier.
Result<std::filesystem::path> resolve_app_data_dir(const std::string& app_id);
// $XDG_CONFIG_HOME, else ~/.config, joined with the application identifier.
Result<std::filesystem::path> resolve_app_config_dir(const std::string& app_id);
// $XDG_CACHE_HOME, else ~/.cache, joined with the application identifier.
Result<std::filesystem::path> resolve_app_cache_dir(const std::string& app_id);

// The directory is created (with parents) on every call, as each command needs it.
Result<std::filesystem::path> state_file_path(const std::string& app_id);
Result<std::filesystem::path> preferences_file_path(const std::string& app_id);

}  // namespace bw::state
