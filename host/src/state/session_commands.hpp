#pragma once
// The command table the page calls through the bridge.
#include <string>

#include "bridge/dispatcher.hpp"
#include "state/session_store.hpp"

namespace bw::state {

struct CommandContext {
  std::string app_id;
  std::string version;
  SessionStore& sessions;
};

void register_commands(bridge::Dispatcher& dispatcher, CommandContext& context);

}  // namespace bw::state
