#pragma once
// The session renewal, run by the host rather than the page: the gateway spends a refresh
// token on the first request that carries it, and the new tokens must be stored even when
// the page that asked goes away (a reload) before the answer arrives.
#include "bridge/dispatcher.hpp"
#include "bridge/executor.hpp"
#include "state/session_store.hpp"

namespace bw::relay {

// How long a renewal may take before it fails; the session commands wait for it meanwhile.
inline constexpr long kRefreshTimeLimitSeconds = 30;

// refresh_auth_state_native {gatewayUrl, accessToken}: refuses a `gatewayUrl` other than
// `gateway_url` (the one in effect), and renews the stored session when its
// access token is still `accessToken` (the one the gateway refused). Answers
//   {"state": <stored session> | null}  when the store holds another session or none (no request);
//   {"status", "body", "contentType", "stored"}  the gateway's answer, and whether it carried a
//                                                whole new session, now stored.
void register_session_refresh(bridge::Dispatcher& dispatcher, bridge::Executor& executor, state::SessionStore& sessions,
                              const std::string& gateway_url);

}  // namespace bw::relay
