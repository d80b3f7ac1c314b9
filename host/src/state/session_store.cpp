#include "state/session_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/system_error.hpp"
#include "state/app_paths.hpp"

namespace bw::state {

namespace {

bool only_white_space(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

using Answer = std::optional<AuthState>;

// Steps 5 to 8 of reading a session: the text behind the seal, or what to do with the file.
Answer read_session_text(const std::string& text, const std::filesystem::path& path) {
  if (auto state = parse_auth_state(text)) return Answer{std::move(state).value()};
  auto legacy = parse_legacy_auth_state(text);
  if (!legacy || !legacy->user_id || only_white_space(*legacy->user_id)) {
    remove_quietly(path);
    return Answer{};
  }
  return Answer{AuthState{*legacy->user_id, legacy->access_token, legacy->refresh_token}};
}

// The next operation starts only after this one has answered, and whatever the answer
// does, the queue moves on.
template <class Done, class Value>
void answer_then(const Done& done, Value value, const std::function<void()>& finished) {
  try {
    done(std::move(value));
  } catch (...) {
    finished();
    throw;
  }
  finished();
}

}  // namespace

void SessionStore::enqueue(Step step) {
  queue_.push_back(std::move(step));
  pump();
}

void SessionStore::pump() {
  // A step that finishes at once returns here rather than nesting the next one inside it.
  if (pumping_) return;
  pumping_ = true;
  while (!busy_ && !queue_.empty()) {
    Step step = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    step([this] {
      busy_ = false;
      pump();
    });
  }
  pumping_ = false;
}

void SessionStore::read(Loaded answer) {
  auto path = state_file_path(app_id_);
  if (!path) return answer(path.failure());
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return answer(Answer{});
  auto bytes = read_whole_file(*path);
  if (!bytes) return answer(bytes.failure());
  secure_.unprotect(std::move(bytes).value(), [answer, path = *path](Result<std::optional<std::string>> text) {
    if (!text) return answer(text.failure());
    // The key exists but cannot be had now: signed out, and the file stays.
    if (!*text) return answer(Answer{});
    answer(read_session_text(**text, path));
  });
}

void SessionStore::write(const AuthState& state, Done answer) {
  secure_.protect(serialize_auth_state(state), [this, answer](Result<std::string> sealed) {
    if (!sealed) return answer(sealed.failure());
    auto path = state_file_path(app_id_);
    if (!path) return answer(path.failure());
    answer(write_file_atomically(*path, *sealed, S_IRUSR | S_IWUSR));
  });
}

void SessionStore::load(Loaded done) {
  enqueue([this, done = std::move(done)](std::function<void()> finished) {
    read([done, finished](Result<Answer> result) { answer_then(done, std::move(result), finished); });
  });
}

void SessionStore::save(const AuthState& state, Done done) {
  enqueue([this, state, done = std::move(done)](std::function<void()> finished) {
    write(state, [done, finished](Result<void> result) { answer_then(done, std::move(result), finished); });
  });
}

void SessionStore::renew(Renewal renewal) {
  enqueue([this, renewal = std::move(renewal)](std::function<void()> finished) {
    read([this, renewal, finished](Result<Answer> stored) {
      auto replaced = std::make_shared<bool>(false);
      Replace replace = [this, finished, replaced](std::optional<AuthState> renewed, Done saved) {
        if (*replaced) return;
        *replaced = true;
        if (!renewed) {
          // Nothing to store: the queue moves on whatever `saved` does.
          if (saved) return answer_then(saved, Result<void>(), finished);
          return finished();
        }
        write(*renewed, [saved, finished](Result<void> result) {
          if (saved) return answer_then(saved, std::move(result), finished);
          finished();
        });
      };
      try {
        renewal(std::move(stored), std::move(replace));
      } catch (...) {
        // A renewal that fails before it has answered must not hold up the queue.
        if (!*replaced) {
          *replaced = true;
          finished();
        }
        throw;
      }
    });
  });
}

void SessionStore::clear(Done done) {
  enqueue([this, done = std::move(done)](std::function<void()> finished) {
    auto path = state_file_path(app_id_);
    if (!path) return answer_then(done, Result<void>(path.failure()), finished);
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      return answer_then(done, Result<void>(fail(last_system_error_text())), finished);
    answer_then(done, Result<void>(), finished);
  });
}

void SessionStore::prepare() {
  auto path = state_file_path(app_id_);
  if (!path) return;
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return;
  auto bytes = read_whole_file(*path);
  if (bytes) secure_.prepare(*bytes);
}

}  // namespace bw::state
