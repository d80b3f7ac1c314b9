/*
 * Registers the page's commands for reading the client version and for loading, saving and
 * clearing the stored session. Each handler passes a store failure on as its answer, and the
 * context they share is held by reference, so it must outlive them.
 */
#include "main/commands.hpp"

#include "state/auth_state.hpp"

namespace bw {

using bridge::Args;
using bridge::Outcome;
using nlohmann::json;

namespace {

Result<AuthState> auth_state_arg(const Args& args, const std::string& key) {
  auto member = args.member(key);
  if (!member) return member.failure();
  auto state = auth_state_from_json(**member);
  // State that cannot be parsed is reported as an invalid argument under `key`, so the store is
  // never called with it.
  if (!state) return args.invalid(key, state.error());
  return state;
}

}  // namespace

void register_commands(bridge::Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add_sync("get_client_version", [&context](const Args&) -> Outcome { return json(context.version); });

  dispatcher.add_sync("load_auth_state", [&context](const Args&) -> Outcome {
    auto state = context.sessions.load();
    if (!state) return state.failure();
    // Two levels: a failed load was answered above, while a load that worked but found no session
    // answers null.
    if (!*state) return json(nullptr);
    return auth_state_to_json(**state);
  });

  dispatcher.add_sync("save_auth_state", [&context](const Args& args) -> Outcome {
    auto state = auth_state_arg(args, "state");
    if (!state) return state.failure();
    auto saved = context.sessions.save(*state);
    if (!saved) return saved.failure();
    return json(nullptr);
  });

  dispatcher.add_sync("clear_auth_state", [&context](const Args&) -> Outcome {
    auto cleared = context.sessions.clear();
    if (!cleared) return cleared.failure();
    return json(nullptr);
  });
}

}  // namespace bw
