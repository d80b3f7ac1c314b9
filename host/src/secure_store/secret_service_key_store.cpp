#include "secure_store/secret_service_key_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <optional>
#include <vector>

namespace bw::secure_store {

namespace {

const SecretSchema* session_key_schema() {
  static const SecretSchema schema = {"io.brushwell.SessionKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::string take_error(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return "secret service: " + text;
}

std::optional<SessionKey> decode_key(const char* text, std::size_t length) {
  SessionKey key{};
  std::size_t decoded = 0;
  if (sodium_base642bin(key.data(), key.size(), text, length, nullptr, &decoded, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      decoded != key.size())
    return std::nullopt;
  return key;
}

}  // namespace

struct SecretServiceKeyStore::State {
  enum class Phase { Idle, Asking, Known, Missing, Unavailable };

  std::string app_id;
  guint answer_within_ms = 0;
  GCancellable* cancellable = nullptr;
  SecretService* service = nullptr;
  bool alive = true;

  Phase phase = Phase::Idle;
  // Every key the keyring's matching items hold, the one new seals use first.
  std::vector<SessionKey> keys;
  std::string reason;
  // The request in flight has outlived its time: callers stop waiting for it.
  bool overdue = false;
  guint deadline = 0;
  // Set while the request in flight is a store of this key.
  std::optional<SessionKey> storing;
  // Storing may raise a prompt (unlock, or a password for a new keyring): one per run, so a
  // user who dismissed it is not asked again at every token refresh.
  bool store_asked = false;
  std::vector<Answer> waiting;
};

namespace {

using State = SecretServiceKeyStore::State;
using Ref = std::shared_ptr<State>;
using Answer = KeyStore::Answer;

// GLib hands callbacks a pointer; each carries its own reference to the state, so a
// callback arriving after the store is gone finds `alive` cleared instead of freed memory.
gpointer hold(const Ref& state) { return new Ref(state); }
void release(gpointer data) { delete static_cast<Ref*>(data); }

// Every entry from GLib ends here: nothing may unwind through GLib's frames.
template <class Body>
void from_glib(Body body) {
  try {
    body();
  } catch (...) {
  }
}

void deliver(const Answer& done, const KeyAnswer& answer) {
  // The answer re-enters the session commands from a GLib callback: nothing may unwind
  // through GLib's frames, and the waiter answers its own caller in every case.
  try {
    done(answer);
  } catch (...) {
  }
}

KeyAnswer current_answer(const State& state) {
  switch (state.phase) {
    case State::Phase::Known:
      return KeyAnswer::found(state.keys);
    case State::Phase::Missing:
      return KeyAnswer::missing();
    case State::Phase::Asking:
      return KeyAnswer::unavailable("secret service: no answer within " + std::to_string(state.answer_within_ms) +
                                    " ms");
    default:
      return KeyAnswer::unavailable(state.reason);
  }
}

void settle(const Ref& state, const KeyAnswer& answer) {
  if (state->deadline) g_source_remove(state->deadline);
  state->deadline = 0;
  state->overdue = false;
  state->storing.reset();
  switch (answer.kind) {
    case KeyAnswer::Kind::Found:
      state->phase = State::Phase::Known;
      for (auto& old : state->keys) sodium_memzero(old.data(), old.size());
      state->keys = {answer.key};
      state->keys.insert(state->keys.end(), answer.others.begin(), answer.others.end());
      break;
    case KeyAnswer::Kind::Missing:
      state->phase = State::Phase::Missing;
      break;
    default:
      state->phase = State::Phase::Unavailable;
      state->reason = answer.reason;
      break;
  }
  auto waiting = std::move(state->waiting);
  state->waiting.clear();
  for (const auto& done : waiting) deliver(done, answer);
}

gboolean on_deadline(gpointer data) {
  const Ref& state = *static_cast<Ref*>(data);
  state->deadline = 0;
  if (!state->alive) return G_SOURCE_REMOVE;
  from_glib([&] {
    state->overdue = true;
    KeyAnswer answer = current_answer(*state);
    auto waiting = std::move(state->waiting);
    state->waiting.clear();
    for (const auto& done : waiting) deliver(done, answer);
  });
  return G_SOURCE_REMOVE;
}

void begin(const Ref& state) {
  state->phase = State::Phase::Asking;
  state->overdue = false;
  state->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, state->answer_within_ms, on_deadline, hold(state), release);
}

GHashTable* key_attributes(const State& state) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(state.app_id.c_str()));
  return attributes;
}

// What a search found, and whether a new key may go in: only when no item could be holding
// a key (none matched, or those that did hold no valid key), so an existing key is never
// replaced while files sealed with it may exist.
struct Judged {
  KeyAnswer answer;
  bool may_store = false;
};

Judged judge_items(const State& state, GList* items) {
  bool locked = false, unreadable = false;
  std::vector<SessionKey> keys;
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* text = secret_value_get(value, &length);
      // Two items (two collections) may hold different keys; the file may be sealed with
      // either, so every one is kept.
      if (auto key = decode_key(text, length)) keys.push_back(*key);
      secret_value_unref(value);
    } else if (secret_item_get_locked(item)) {
      locked = true;
    } else {
      unreadable = true;  // unlocked, yet its secret did not come: the keyring did not say
    }
  }
  if (!keys.empty()) {
    Judged judged{KeyAnswer::found(keys), false};
    for (auto& key : keys) sodium_memzero(key.data(), key.size());
    return judged;
  }
  if (locked) return {KeyAnswer::unavailable("secret service: the keyring is locked"), false};
  if (unreadable) return {KeyAnswer::unavailable("secret service: the key could not be read"), false};
  if (items) return {KeyAnswer::missing(), true};  // only items that hold no valid key
  // Nothing found. That proves the key is gone only when nothing could be hiding in a
  // locked collection.
  GList* collections = secret_service_get_collections(state.service);
  for (GList* entry = collections; entry; entry = entry->next)
    if (secret_collection_get_locked(static_cast<SecretCollection*>(entry->data))) locked = true;
  g_list_free_full(collections, g_object_unref);
  if (locked) return {KeyAnswer::unavailable("secret service: the keyring is locked"), true};
  return {KeyAnswer::missing(), true};
}

void store_key(const Ref& state);

void on_searched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  const Ref& state = *ref;
  GError* error = nullptr;
  GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
  if (!state->alive) {
    if (error) g_error_free(error);
    g_list_free_full(items, g_object_unref);
    return;
  }
  from_glib([&] {
    if (error) return settle(state, KeyAnswer::unavailable(take_error(error, "search failed")));
    Judged judged = judge_items(*state, items);
    // A store looks first: a key another instance stored meanwhile is taken, not replaced.
    if (state->storing && judged.may_store) return store_key(state);
    settle(state, judged.answer);
  });
  g_list_free_full(items, g_object_unref);
}

void on_stored(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  const Ref& state = *ref;
  GError* error = nullptr;
  gboolean stored = secret_service_store_finish(SECRET_SERVICE(source), result, &error);
  if (!state->alive) {
    if (error) g_error_free(error);
    return;
  }
  from_glib([&] {
    if (!stored || error || !state->storing)
      settle(state, KeyAnswer::unavailable(take_error(error, "the key was not stored")));
    else
      settle(state, KeyAnswer::found(*state->storing));
  });
}

void search(const Ref& state) {
  GHashTable* attributes = key_attributes(*state);
  // Locked items are unlocked on the way (the keyring may prompt); secrets come only for
  // items that end up unlocked, which is how a dismissed prompt shows.
  secret_service_search(state->service, session_key_schema(), attributes,
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                       SECRET_SEARCH_LOAD_SECRETS),
                        state->cancellable, on_searched, hold(state));
  g_hash_table_unref(attributes);
}

void store_key(const Ref& state) {
  std::vector<char> encoded(sodium_base64_ENCODED_LEN(state->storing->size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(encoded.data(), encoded.size(), state->storing->data(), state->storing->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  SecretValue* value = secret_value_new(encoded.data(), -1, "text/plain");
  sodium_memzero(encoded.data(), encoded.size());
  GHashTable* attributes = key_attributes(*state);
  // Into the default collection, which the keyring may first have to create or unlock
  // (with a prompt of its own).
  secret_service_store(state->service, session_key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                       "Brushwell session key", value, state->cancellable, on_stored, hold(state));
  g_hash_table_unref(attributes);
  secret_value_unref(value);
}

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  const Ref& state = *ref;
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(result, &error);
  if (!state->alive) {
    if (error) g_error_free(error);
    if (service) g_object_unref(service);
    return;
  }
  if (error && service) g_clear_error(&error);
  state->service = service;
  from_glib([&] {
    if (!service)
      settle(state, KeyAnswer::unavailable(take_error(error, "not available")));
    else
      search(state);
  });
}

void ask(const Ref& state) {
  begin(state);
  if (state->service) return search(state);
  // A connection of our own rather than libsecret's shared one: its collections are
  // loaded for the locked check, and it goes away with this store.
  secret_service_open(SECRET_TYPE_SERVICE, nullptr,
                      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
                      state->cancellable, on_opened, hold(state));
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string app_id, std::chrono::milliseconds answer_within)
    : state_(std::make_shared<State>()) {
  state_->app_id = std::move(app_id);
  state_->answer_within_ms = static_cast<guint>(answer_within.count());
  state_->cancellable = g_cancellable_new();
}

SecretServiceKeyStore::~SecretServiceKeyStore() {
  state_->alive = false;
  state_->waiting.clear();
  if (state_->deadline) g_source_remove(state_->deadline);
  state_->deadline = 0;
  g_cancellable_cancel(state_->cancellable);
  g_object_unref(state_->cancellable);
  state_->cancellable = nullptr;
  if (state_->service) g_object_unref(state_->service);
  state_->service = nullptr;
  for (auto& key : state_->keys) sodium_memzero(key.data(), key.size());
}

void SecretServiceKeyStore::load(Answer done) {
  switch (state_->phase) {
    case State::Phase::Idle:
      state_->waiting.push_back(std::move(done));
      ask(state_);
      return;
    case State::Phase::Asking:
      if (state_->overdue) return deliver(done, current_answer(*state_));
      state_->waiting.push_back(std::move(done));
      return;
    default:
      return deliver(done, current_answer(*state_));
  }
}

void SecretServiceKeyStore::reload(Answer done) {
  // Only a key in memory is looked up again; an answer still on its way, or a keyring that
  // would not say, stands as it is for this run.
  if (state_->phase == State::Phase::Known || state_->phase == State::Phase::Missing)
    state_->phase = State::Phase::Idle;
  load(std::move(done));
}

void SecretServiceKeyStore::store(const SessionKey& key, Answer done) {
  switch (state_->phase) {
    case State::Phase::Known:
      return deliver(done, current_answer(*state_));
    case State::Phase::Asking:
      if (state_->overdue) return deliver(done, current_answer(*state_));
      state_->waiting.push_back(std::move(done));
      return;
    case State::Phase::Idle:
      // Storing blind would replace a key the keyring may hold; callers look first.
      return load(std::move(done));
    default:
      if (state_->store_asked) return deliver(done, current_answer(*state_));
      state_->store_asked = true;
      state_->waiting.push_back(std::move(done));
      state_->storing = key;
      ask(state_);
      return;
  }
}

}  // namespace bw::secure_store
