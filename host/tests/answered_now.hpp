/*
 * Turns callback-style store calls into plain return values for tests: a helper starts the call
 * with a callback that fills a local optional, then reads it as soon as the start returns. The
 * callback refers to that local, so it must not run after the helper has returned.
 */
#pragma once
// The session and secure-store calls for stores that answer at once (files, memory): the
// answer, or a failure saying that none came.
#include <optional>
#include <string>

#include "secure_store/secure_store.hpp"
#include "state/session_store.hpp"

namespace bw::testing {

template <class T, class Start>
Result<T> answered_now(Start start) {
  // Stays empty until the callback runs, which tells a missing answer from an answer that is
  // itself a failure.
  std::optional<Result<T>> answer;
  start([&answer](Result<T> result) { answer.emplace(std::move(result)); });
  if (!answer) return fail("no answer yet");
  return std::move(*answer);
}

inline Result<std::string> protect_now(secure_store::SecureStore& store, std::string plain) {
  return answered_now<std::string>([&](auto done) { store.protect(std::move(plain), done); });
}
inline Result<std::optional<std::string>> unprotect_now(secure_store::SecureStore& store, std::string stored) {
  return answered_now<std::optional<std::string>>([&](auto done) { store.unprotect(std::move(stored), done); });
}
inline Result<std::optional<state::AuthState>> load_now(state::SessionStore& sessions) {
  return answered_now<std::optional<state::AuthState>>([&](auto done) { sessions.load(done); });
}
inline Result<void> save_now(state::SessionStore& sessions, const state::AuthState& state) {
  std::optional<Result<void>> answer;
  sessions.save(state, [&answer](Result<void> result) { answer.emplace(std::move(result)); });
  if (!answer) return fail("no answer yet");
  return *answer;
}

}  // namespace bw::testing
