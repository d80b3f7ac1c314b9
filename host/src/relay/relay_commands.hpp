#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.hpp"

namespace bw::relay {

// Sends a native event to the page; safe to call from a worker thread.
using EventSink = std::function<void(const std::string& event, nlohmann::json payload)>;

// Registers upload_asset_native and post_json_native; both run on the worker pool.
// `notify` receives "upload-progress" {filePath, sentBytes, totalBytes} while uploads run.
void register_relay_commands(bridge::Dispatcher& dispatcher, EventSink notify = {});

}  // namespace bw::relay
