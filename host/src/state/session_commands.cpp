/*
 * Registers the page's commands with the bridge dispatcher, each a thin layer between JSON and the
 * session store. The version query answers at once; the session commands hand the store a callback
 * that holds a copy of `reply` and answers when the store does. Failures are passed on as they
 * come, and success without a value is JSON null. The handlers keep `context` by reference, so it
 * must outlive the dispatcher's use of them.
 */
#include "state/session_commands.hpp"

#include "state/auth_state.hpp"

namespace bw::state {

using bridge::Args;
using bridge::Outcome;
using nlohmann::json;

namespace {

Result<AuthState> auth_state_arg(const Args& args, const std::string& key) {
  auto member = args.member(key);
  if (!member) return member.failure();
  auto state = auth_state_from_json(**member);
  if (!state) return args.invalid(key, state.error());
  return state;
}

}  // namespace

void register_commands(bridge::Dispatcher& dispatcher, CommandContext& context) {
  dispatcher.add_sync("get_client_version", [&context](const Args&) -> Outcome { return json(context.version); });

  // The session commands may have to wait for the keyring: they answer later and hold
  // up nothing else.
  dispatcher.add_later("load_auth_state", [&context](const Args&, bridge::Reply reply) {
    context.sessions.load([reply](Result<std::optional<AuthState>> state) {
      if (!state) return reply(state.failure());
      // A session whose key is out of reach also arrives here as none, not as a failure.
      if (!*state) return reply(json(nullptr));
      reply(auth_state_to_json(**state));
    });
  });

  dispatcher.add_later("save_auth_state", [&context](const Args& args, bridge::Reply reply) {
    auto state = auth_state_arg(args, "state");
    if (!state) return reply(state.failure());
    context.sessions.save(*state, [reply](Result<void> saved) {
      if (!saved) return reply(saved.failure());
      reply(json(nullptr));
    });
  });

  dispatcher.add_later("clear_auth_state", [&context](const Args&, bridge::Reply reply) {
    context.sessions.clear([reply](Result<void> cleared) {
      if (!cleared) return reply(cleared.failure());
      reply(json(nullptr));
    });
  });
}

}  // namespace bw::state
