#pragma once
// The application configuration, assembled once at start-up from the build settings.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "updater/updater.hpp"

namespace bw::app {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string app_id;
  std::string gateway_url;
  std::string front_end_entry = "index.html";
  UpdaterSettings updater;
  bool automation = false;
  // Automation runs only: dialog answers scripted by the tests.
  std::string scripted_dialogs;
  // Automation runs only: the page's task list reload interval in ms (0: the page's own), so
  // a benchmark can make a day of reloads in minutes.
  unsigned tasks_reload_ms = 0;
};

struct LaunchOptions {
  bool automation = false;
  std::vector<std::string> unknown;
};

LaunchOptions parse_launch_options(int argc, char** argv);

// Build settings plus, in automation runs only, the environment's overrides.
Result<AppConfig> assemble_config(const LaunchOptions& options);

// The updater's settings for the process running `executable`.
updater::Settings updater_settings(const AppConfig& config, const std::filesystem::path& executable);

}  // namespace bw::app
