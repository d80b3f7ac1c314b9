#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "secure_store/secure_store.hpp"
#include "state/auth_state.hpp"

namespace bw::state {

// The stored session: read anew, written whole and removed on every call. Only the key
// that protects it is kept in memory (by its key store).
//
// Operations answer on the main thread, at once when the key is at hand, later when a key
// store has to be asked; they never block. They run one at a time in the order they were
// asked for, so a sign-out can never be overtaken by a save still waiting for its key.
class SessionStore {
 public:
  using Loaded = std::function<void(Result<std::optional<AuthState>>)>;
  using Done = std::function<void(Result<void>)>;

  SessionStore(std::string app_id, secure_store::SecureStore& secure) : app_id_(std::move(app_id)), secure_(secure) {}

  // No session, or one whose key exists but is out of reach for now (the file is kept),
  // answers none.
  void load(Loaded done);
  void save(const AuthState& state, Done done);
  void clear(Done done);

  // Renews the stored session in one step of the queue: `renewal` gets the stored session
  // and, once it knows, calls `replace` exactly once with the session to store in its place
  // (none keeps the file as it is); `saved` hears how the storing went. Nothing else runs
  // in between, so a load asked meanwhile reads the renewed session, never the spent one.
  using Replace = std::function<void(std::optional<AuthState> renewed, Done saved)>;
  using Renewal = std::function<void(Result<std::optional<AuthState>> stored, Replace replace)>;
  void renew(Renewal renewal);

  // Starts fetching the key the stored session will need, without waiting for it.
  void prepare();
  // Nothing asked for is waiting or under way.
  bool idle() const { return !busy_ && queue_.empty(); }

 private:
  using Step = std::function<void(std::function<void()> finished)>;
  void enqueue(Step step);
  void read(Loaded answer);
  void write(const AuthState& state, Done answer);
  void pump();

  std::string app_id_;
  secure_store::SecureStore& secure_;
  std::deque<Step> queue_;
  bool busy_ = false;
  bool pumping_ = false;
};

}  // namespace bw::state
