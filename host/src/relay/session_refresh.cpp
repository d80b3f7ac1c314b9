/*
 * Renews the stored session at the gateway when the page reports that its access token was
 * refused. The command checks its arguments, then works inside sessions.renew: it compares tokens,
 * posts the refresh token in the background and returns to the main thread to store the result.
 * Every path through the renew callback calls `replace` once and answers the page once; a new path
 * has to do both. The transfer relies on init_http_client having run earlier.
 */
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
std::optional<state::AuthState> session_in(const HttpAnswer& answer) {
  // Any gap, be it a status outside 200-299, a body that is not JSON or an incomplete session,
  // gives nullopt, so the caller has a single case to handle.
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  auto value = parse_json_text(answer.body, /*reject_duplicate_keys=*/false);
  if (!value) return std::nullopt;
  auto state = state::auth_state_from_json(*value);
  if (!state) return std::nullopt;
  return std::move(state).value();
}

}  // namespace

void register_session_refresh(bridge::Dispatcher& dispatcher, bridge::Executor& executor, state::SessionStore& sessions,
                              const std::string& gateway_url) {
  // `executor` and `sessions` are held by reference and must outlive the command and any renewal
  // still under way. The gateway URL is copied.
  dispatcher.add_later("refresh_auth_state_native",
                       [&executor, &sessions, gateway = gateway_url](const Args& args, Reply reply) {
                         auto gateway_url = args.text("gatewayUrl");
                         if (!gateway_url) return reply(gateway_url.failure());
                         // This token is not sent; it only serves to tell whether the stored
                         // session is still the one the page used.
                         auto refused = args.text("accessToken");
                         if (!refused) return reply(refused.failure());
                         // The stored refresh token goes nowhere but the gateway that issued it.
                         auto checked = gateway_request_url(gateway, *gateway_url, kRefreshPath);
                         if (!checked) return reply(checked.failure());
                         sessions.renew([&executor, reply, url = *checked,
                                         refused = *refused](Result<std::optional<state::AuthState>> stored,
                                                             state::SessionStore::Replace replace) {
                           if (!stored) {
                             reply(stored.failure());
                             return replace(std::nullopt, {});
                           }
                           // Signed out meanwhile, or renewed by an earlier call: nothing to send.
                           if (!*stored || (*stored)->access_token != refused) {
                             // If the page reports token A and the store already holds B, it gets
                             // B's session without a request. When signed out, `state` is JSON
                             // null.
                             nlohmann::ordered_json out;
                             out["state"] = *stored ? state::auth_state_to_json(**stored) : nlohmann::ordered_json();
                             reply(Outcome(std::move(out)));
                             return replace(std::nullopt, {});
                           }
                           std::string body = nlohmann::json{{"refresh_token", (*stored)->refresh_token}}.dump();
                           // post blocks until the transfer ends, so it runs off the main thread.
                           // The time limit matters because `replace` is called only after post
                           // returns; without one, a stalled gateway would hold the renewal open
                           // indefinitely.
                           executor.run_in_background([&executor, reply, replace, url, body = std::move(body)] {
                             auto answer = post(url, {{"Content-Type", "application/json"}},
                                                RequestBody::from_text(body), {}, kRefreshTimeLimitSeconds);
                             executor.run_on_main([reply, replace, answer = std::move(answer)]() mutable {
                               if (!answer) {
                                 reply(answer.failure());
                                 return replace(std::nullopt, {});
                               }
                               // Has to come before native_json_response, which moves the body out
                               // of the answer.
                               auto renewed = session_in(*answer);
                               auto out = native_json_response(std::move(answer).value());
                               // This still counts as an answer, not a failure: a 401 reaches the
                               // page with its status and body, and with `stored` false.
                               if (!renewed) {
                                 out["stored"] = false;
                                 reply(Outcome(std::move(out)));
                                 return replace(std::nullopt, {});
                               }
                               // The page hears of success only once the save has been reported,
                               // so `stored` is true only for a session that was saved. A failed
                               // save is reported in place of the gateway's answer.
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
