/*
 * Loads the preferences on each call and asks the platform's paths only when they name no folder,
 * not when loading fails.
 */
#include "files/download_dir.hpp"

#include "state/preferences.hpp"

namespace bw::files {

Result<std::optional<std::string>> download_dir(const std::string& app_id, const shell::WellKnownPaths& paths) {
  auto preferences = state::load_preferences(app_id);
  if (!preferences) return preferences.failure();
  if (preferences->default_download_dir) return preferences->default_download_dir;
  return paths.downloads_dir();
}

}  // namespace bw::files
