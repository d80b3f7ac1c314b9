#pragma once
// The signed-in start, made ready while the web process starts: the stored session and the
// gateway's answers for the profile and the workflow list, fetched by the host as soon as
// it runs, so that the page's first screen can be the workbench instead of a boot screen
// that waits for three requests of its own. Handed over once, to the first entry document;
// anything not ready by then is dropped and the page restores the session itself.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/executor.hpp"
#include "relay/http_post.hpp"
#include "state/auth_state.hpp"
#include "state/session_store.hpp"

namespace bw::relay {

// What the two answers make of the start: the page's session bundle
// ({"auth", "me", "workflows"}), or none unless both are 200 with a JSON object for the
// profile and a JSON list for the workflows.
std::optional<nlohmann::ordered_json> start_bundle(const state::AuthState& session, const HttpAnswer& me,
                                                   const HttpAnswer& workflows);

class StartSession {
 public:
  StartSession(bridge::Executor& executor, state::SessionStore& sessions, std::string gateway_url, std::string version);

  // Loads the stored session and, if there is one, asks the gateway for both answers.
  void begin();

  // The start data for the entry document, once: {"version"} and, when ready, "session".
  // Later calls answer none.
  std::optional<nlohmann::ordered_json> take();

 private:
  struct Shared;
  bridge::Executor& executor_;
  state::SessionStore& sessions_;
  std::string gateway_url_;
  std::string version_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace bw::relay
