#pragma once
#include "bridge/dispatcher.hpp"

namespace bw::relay {

// Registers upload_asset_native and post_json_native; both run on the worker pool.
void register_relay_commands(bridge::Dispatcher& dispatcher);

}  // namespace bw::relay
