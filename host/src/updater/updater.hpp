#pragma once
// The self-updater: asks the update endpoint for the newest release, and downloads,
// verifies and installs this machine's package of it.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updater/http_fetch.hpp"
#include "updater/install_tree.hpp"
#include "updater/manifest.hpp"

namespace bw::updater {

inline constexpr long kCheckTimeoutMs = 15000;

struct Settings {
  std::string endpoint;
  std::string pubkey;  // base64 text of a minisign public key
  std::string current_version;
  std::optional<InstallTree> tree;  // none when the process does not run from an install tree
  DownloadLimits limits;

  Target target() const { return Target::current(tree ? std::optional<std::string>(tree->bundle) : std::nullopt); }
};

struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Release release;
};

// None when the endpoint offers nothing newer than the running version.
Result<std::optional<AvailableUpdate>> check_for_update(const Settings& settings, long timeout_ms);

// Downloads the update's package beside the install tree, verifies its signature against the
// configured key and swaps it in. Nothing is unpacked before the signature has verified, and
// the installed tree is untouched on any failure. Answers the installed executable.
Result<std::filesystem::path> download_and_install(const Settings& settings, const AvailableUpdate& update,
                                                   const DownloadListener& listener);

}  // namespace bw::updater
