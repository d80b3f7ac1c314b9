#include "relay/session_refresh.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "relay/gateway_url.hpp"
#include "relay/http_post.hpp"
#include "relay/relay_calls.hpp"
#include "state/auth_state.hpp"

namespace bw::relay {

using bridge::Args;
using bridge::Outcome;
using bridge::Reply;

namespace {

constexpr const char kRefreshPath[] = "/api/v1/auth/refresh";

// The new session in a success answer, if it carries a whole one.
std::optional<AuthState> session_in(const HttpAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  auto value = parse_json_text(answer.body, /*reject_duplicate_keys=*/false);
  if (!value) return std::nullopt;
  auto state = auth_state_from_json(*value);
  if (!state) return std::nullopt;
  return std::move(state).value();
}

}  // namespace

void register_session_refresh(bridge::Dispatcher& dispatcher, bridge::Executor& executor, SessionStore& sessions) {
  dispatcher.add_later("refresh_auth_state_native", [&executor, &sessions](const Args& args, Reply reply) {
    auto gateway_url = args.text("gatewayUrl");
    if (!gateway_url) return reply(gateway_url.failure());
    auto refused = args.text("accessToken");
    if (!refused) return reply(refused.failure());
    std::string url = join_gateway_url(*gateway_url, kRefreshPath);
    sessions.renew([&executor, reply, url, refused = *refused](Result<std::optional<AuthState>> stored,
                                                                SessionStore::Replace replace) {
      if (!stored) {
        reply(stored.failure());
        return replace(std::nullopt, {});
      }
      // Signed out meanwhile, or renewed by an earlier call: nothing to send.
      if (!*stored || (*stored)->access_token != refused) {
        nlohmann::ordered_json out;
        out["state"] = *stored ? auth_state_to_json(**stored) : nlohmann::ordered_json();
        reply(Outcome(std::move(out)));
        return replace(std::nullopt, {});
      }
      std::string body = nlohmann::json{{"refresh_token", (*stored)->refresh_token}}.dump();
      executor.run_in_background([&executor, reply, replace, url, body = std::move(body)] {
        auto answer = post(url, {{"Content-Type", "application/json"}}, RequestBody::from_text(body), {},
                           kRefreshTimeLimitSeconds);
        executor.run_on_main([reply, replace, answer = std::move(answer)] {
          if (!answer) {
            reply(answer.failure());
            return replace(std::nullopt, {});
          }
          auto out = native_json_response(*answer);
          auto renewed = session_in(*answer);
          if (!renewed) {
            out["stored"] = false;
            reply(Outcome(std::move(out)));
            return replace(std::nullopt, {});
          }
          replace(std::move(renewed), [reply, out](Result<void> saved) mutable {
            if (!saved) return reply(saved.failure());
            out["stored"] = true;
            reply(Outcome(std::move(out)));
          });
        });
      });
    });
  });
}

}  // namespace bw::relay
