/*
 * Turns the command line and the build settings into one checked configuration, and derives the
 * updater's settings from it. Environment overrides are read only in automation runs, and they are
 * applied before the checks, so an overridden URL must pass the same tests as a built-in one. The
 * first problem found ends the assembly with a failure.
 */
#include "main/app_config.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

#include "common/build_config.hpp"
#include "updater/install_tree.hpp"
#include "updater/minisign.hpp"

namespace bw::app {

namespace {

// A variable that is set but empty counts as unset, so an override cannot blank out a setting.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// A whole number of milliseconds from 100 to 60000; anything else is refused rather than guessed.
Result<unsigned> reload_interval(const char* text) {
  // Unset or empty is not an error: 0 leaves the page's own interval in force.
  if (!text || !*text) return 0U;
  unsigned value = 0;
  for (const char* c = text; *c; ++c) {
    // The size is tested before another digit is added, so `value` never exceeds 60000 * 10 + 9 =
    // 600009 and cannot overflow, however long the text is.
    if (*c < '0' || *c > '9' || value > 60000)
      return fail(std::string("invalid task list reload interval `") + text + "`");
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  // Catches what the loop lets through: "99" is too small, and "60001" passes 60000 only with its
  // last digit.
  if (value < 100 || value > 60000)
    return fail(std::string("invalid task list reload interval `") + text + "` (100 to 60000 ms)");
  return value;
}

bool http_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Empty means no key: updates can then be found but never installed.
Result<void> valid_updater_pubkey(const std::string& text) {
  if (text.empty()) return {};
  auto key = updater::parse_public_key(text);
  if (!key) return key.failure();
  return {};
}

}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    // Unrecognised arguments are collected rather than refused, so they do not stop the start-up.
    if (std::strcmp(argv[i], "--automation") == 0)
      options.automation = true;
    else
      options.unknown.emplace_back(argv[i]);
  }
  return options;
}

Result<AppConfig> assemble_config(const LaunchOptions& options) {
  AppConfig config;
  config.product_name = build::kProductName;
  config.version = build::kVersion;
  config.package_name = build::kPackageName;
  config.app_id = build::kAppId;
  config.gateway_url = build::kGatewayUrl;
  config.updater.endpoints = {build::kUpdateEndpoint};
  config.updater.pubkey = build::kUpdaterPubkey;
  config.automation = options.automation;
  if (options.automation) {
    config.gateway_url = env_or("BRUSHWELL_GATEWAY_URL", config.gateway_url);
    config.updater.endpoints = {env_or("BRUSHWELL_UPDATE_ENDPOINT", config.updater.endpoints.front())};
    config.scripted_dialogs = env_or("BRUSHWELL_SCRIPTED_DIALOGS", "");
    // Unlike the text overrides, a malformed interval fails the whole configuration instead of
    // falling back.
    auto reload = reload_interval(std::getenv("BRUSHWELL_TASKS_RELOAD_MS"));
    if (!reload) return reload.failure();
    config.tasks_reload_ms = *reload;
  }
  if (!g_application_id_is_valid(config.app_id.c_str()))
    return fail("invalid application identifier `" + config.app_id + "`");
  if (!http_url(config.gateway_url)) return fail("invalid gateway URL `" + config.gateway_url + "`");
  for (const auto& endpoint : config.updater.endpoints)
    if (!http_url(endpoint)) return fail("invalid update endpoint `" + endpoint + "`");
  // updater_settings passes on only the first endpoint, so a second would be silently ignored.
  if (config.updater.endpoints.size() != 1) return fail("the updater needs exactly one update endpoint");
  if (auto key = valid_updater_pubkey(config.updater.pubkey); !key) return key.failure();
  return config;
}

updater::Settings updater_settings(const AppConfig& config, const std::filesystem::path& executable) {
  updater::Settings settings;
  // assemble_config guarantees one endpoint; the empty case covers an AppConfig filled in some
  // other way, where front() would be undefined.
  settings.endpoint = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front();
  settings.pubkey = config.updater.pubkey;
  settings.current_version = config.version;
  settings.tree = updater::find_install_tree(executable);
  return settings;
}

}  // namespace bw::app
