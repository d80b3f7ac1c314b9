#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.hpp"
#include "files/handed_paths.hpp"

namespace bw::relay {

// Sends a native event to the page; safe to call from a worker thread.
using EventSink = std::function<void(const std::string& event, nlohmann::json payload)>;

struct RelaySettings {
  // The gateway base URL in effect; a `gatewayUrl` naming anything else is refused.
  std::string gateway_url;
  // Only these files are uploaded; outlives the dispatcher.
  const files::HandedPaths& handed_paths;
};

// Registers upload_asset_native and post_json_native; both run on the worker pool.
// `notify` receives "upload-progress" {filePath, sentBytes, totalBytes} while uploads run.
void register_relay_commands(bridge::Dispatcher& dispatcher, const RelaySettings& settings, EventSink notify = {});

}  // namespace bw::relay
