/*
 * Loads the stored session, asks the gateway for the profile and then the workflow list on a
 * background thread, and posts the combined bundle to the main thread, where it waits to be taken.
 * The background task only passes the shared record along and leaves its fields alone, so no lock
 * guards them. A failure at any step posts nothing, and the start data then carries the version
 * alone.
 */
#include "relay/start_session.hpp"

#include <utility>

#include "common/json_text.hpp"
#include "relay/gateway_url.hpp"

namespace bw::relay {

namespace {

// A start that waits longer than this for the gateway is better served by the page's own
// restore (which shows why it waits); the answers are dropped by then anyway.
constexpr long kFetchLimitSeconds = 10;

std::optional<nlohmann::ordered_json> json_answer(const HttpAnswer& answer) {
  if (answer.status != 200) return std::nullopt;
  auto value = parse_json_text(answer.body, /*reject_duplicate_keys=*/false);
  if (!value) return std::nullopt;
  return nlohmann::ordered_json(std::move(value).value());
}

Result<HttpAnswer> fetch(const std::string& gateway_url, const std::string& path, const std::string& access_token) {
  return get(join_gateway_url(gateway_url, path),
             {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}}, kFetchLimitSeconds);
}

}  // namespace

std::optional<nlohmann::ordered_json> start_bundle(const state::AuthState& session, const HttpAnswer& me,
                                                   const HttpAnswer& workflows) {
  auto profile = json_answer(me);
  auto list = json_answer(workflows);
  // Both shapes are checked because a 200 may still carry other JSON: a profile of `[]` or a list
  // of `{}` yields no bundle.
  if (!profile || !profile->is_object() || !list || !list->is_array()) return std::nullopt;
  nlohmann::ordered_json bundle;
  bundle["auth"] = state::auth_state_to_json(session);
  bundle["me"] = std::move(*profile);
  bundle["workflows"] = std::move(*list);
  return bundle;
}

struct StartSession::Shared {
  bool taken = false;
  std::optional<nlohmann::ordered_json> bundle;
};

StartSession::StartSession(bridge::Executor& executor, state::SessionStore& sessions, std::string gateway_url,
                           std::string version)
    : executor_(executor),
      sessions_(sessions),
      gateway_url_(std::move(gateway_url)),
      version_(std::move(version)),
      shared_(std::make_shared<Shared>()) {}

void StartSession::begin() {
  // The callbacks hold the shared record and a copy of the URL instead of `this`, so they may run
  // after this object is gone. The executor is held by reference and must outlive them.
  sessions_.load([&executor = executor_, shared = shared_,
                  gateway = gateway_url_](Result<std::optional<state::AuthState>> stored) {
    if (!stored || !*stored || shared->taken) return;
    executor.run_in_background([&executor, shared, session = **stored, gateway] {
      auto me = fetch(gateway, "/api/v1/me", session.access_token);
      // Without a 200 for the profile the second request is skipped and `me` stands in for it: an
      // error ends at the next line, a 401 in start_bundle.
      auto workflows = me && me->status == 200 ? fetch(gateway, "/api/v1/workflows", session.access_token) : me;
      if (!me || !workflows) return;
      auto bundle = start_bundle(session, *me, *workflows);
      if (!bundle) return;
      executor.run_on_main([shared, bundle = std::move(*bundle)]() mutable {
        // The page may have taken its data while the requests ran; a bundle arriving after that is
        // dropped.
        if (!shared->taken) shared->bundle = std::move(bundle);
      });
    });
  });
}

std::optional<nlohmann::ordered_json> StartSession::take() {
  if (shared_->taken) return std::nullopt;
  shared_->taken = true;
  nlohmann::ordered_json data;
  data["version"] = version_;
  if (shared_->bundle) data["session"] = std::move(*shared_->bundle);
  shared_->bundle.reset();
  return data;
}

}  // namespace bw::relay
