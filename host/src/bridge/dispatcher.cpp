/*
 * Looks a command up by name, decodes its argument text and routes the call by run mode. Immediate
 * sync bodies answer inside the call; a deferred one holds sync_busy_ until its reply arrives, and
 * sync calls made meanwhile wait in sync_queue_ in arrival order. Async bodies go to the worker
 * pool and their answers return through run_on_main. Later bodies start at once and bypass the
 * queue. The table, the flag and the queue have no lock, so they belong to the main thread.
 */
#include "bridge/dispatcher.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>

#include "common/json_text.hpp"
#include "common/system_error.hpp"

namespace bw::bridge {

using nlohmann::json;

namespace {

// Allocation failures are the likeliest throw: a huge argument or file. They read as the
// system's own text for the same failure.
Failure failure_of(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return fail(system_error_text(ENOMEM));
  return fail(error.what());
}

Result<Args> decode(const std::string& name, const std::optional<std::string>& text, BinaryArgs binary) {
  auto object = parse_args_text(name, text);
  if (!object) return object.failure();
  return Args(name, std::move(object).value(), std::move(binary));
}

// Decodes and runs one call. A command never ends the process: anything thrown, while the
// arguments are decoded or while the body runs, becomes the call's failure.
Outcome decode_and_run(const std::function<Outcome(const Args&)>& body, const std::string& name,
                       const std::optional<std::string>& text, BinaryArgs binary) {
  try {
    auto args = decode(name, text, std::move(binary));
    if (!args) return args.failure();
    return body(args.value());
  } catch (const std::exception& error) {
    return failure_of(error);
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace

// Registering a name again replaces its earlier command.
void Dispatcher::add(const std::string& name, Command command) { table_[name] = std::move(command); }

void Dispatcher::add_sync(const std::string& name, std::function<Outcome(const Args&)> body) {
  add(name, Command{Run::Sync, std::move(body), {}});
}

void Dispatcher::add_deferred(const std::string& name, std::function<void(const Args&, Reply)> body) {
  add(name, Command{Run::Sync, {}, std::move(body)});
}

void Dispatcher::add_async(const std::string& name, std::function<Outcome(const Args&)> body) {
  add(name, Command{Run::Async, std::move(body), {}});
}

void Dispatcher::add_later(const std::string& name, std::function<void(const Args&, Reply)> body) {
  add(name, Command{Run::Later, {}, std::move(body)});
}

void Dispatcher::call(const std::string& name, std::optional<std::string> args_text, BinaryArgs binary, Reply reply) {
  auto entry = table_.find(name);
  if (entry == table_.end()) {
    reply(fail("Command " + name + " not found"));
    return;
  }
  if (entry->second.run == Run::Async) {
    // The worker gets its own copy of the body and so never reads table_.
    auto body = entry->second.body;
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The task holds a reference to the executor but not to the dispatcher, so the executor must
    // outlive it.
    executor_.run_in_background([&executor = executor_, name, body, text = std::move(args_text),
                                 binary = std::move(binary), shared_reply]() mutable {
      auto outcome = std::make_shared<Outcome>(decode_and_run(body, name, text, std::move(binary)));
      try {
        outcome->rendered = std::make_shared<const std::string>(reply_text(*outcome));
      } catch (const std::exception&) {
        // Left to the main thread, which answers a failure when it cannot write it either.
      }
      executor.run_on_main([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
    });
    return;
  }
  PendingCall pending{name, std::move(args_text), std::move(binary), std::move(reply)};
  if (entry->second.run == Run::Later) {
    run_later(entry->second, std::move(pending));
    return;
  }
  // A non-empty queue counts as busy too: between a deferred answer and the task that drains the
  // queue, sync_busy_ is already false, and a new call would overtake the waiting ones.
  if (sync_busy_ || !sync_queue_.empty()) {
    sync_queue_.push_back(std::move(pending));
    return;
  }
  run_sync(std::move(pending));
}

void Dispatcher::run_sync(PendingCall pending) {
  const Command& command = table_.at(pending.name);
  if (command.body) {
    pending.reply(decode_and_run(command.body, pending.name, pending.args_text, std::move(pending.binary)));
    return;
  }
  // Set before the body starts, because the body may reply before it returns and finish_sync then
  // has to clear the flag.
  sync_busy_ = true;
  auto answered = std::make_shared<bool>(false);
  Reply reply = [this, answered, reply = std::move(pending.reply)](Outcome outcome) {
    // Only the first answer counts; a second would clear sync_busy_ while another deferred call
    // may hold it.
    if (*answered) return;
    *answered = true;
    reply(std::move(outcome));
    finish_sync();
  };
  // A deferred body answers through `reply` itself; decoding failures and throws answer here.
  auto started = decode_and_run(
      [&](const Args& args) -> Outcome {
        command.deferred_body(args, reply);
        // This null only marks that the body started without throwing; it is not sent as an
        // answer.
        return nlohmann::json(nullptr);
      },
      pending.name, pending.args_text, std::move(pending.binary));
  if (!started) reply(std::move(started));
}

void Dispatcher::run_later(const Command& command, PendingCall pending) {
  auto answered = std::make_shared<bool>(false);
  Reply reply = [answered, reply = std::move(pending.reply)](Outcome outcome) {
    if (*answered) return;
    *answered = true;
    reply(std::move(outcome));
  };
  try {
    auto args = decode(pending.name, pending.args_text, std::move(pending.binary));
    if (!args) return reply(args.failure());
    command.deferred_body(args.value(), reply);
  } catch (const std::exception& error) {
    reply(fail(error.what()));
  } catch (...) {
    reply(fail("unknown failure"));
  }
}

void Dispatcher::finish_sync() {
  sync_busy_ = false;
  if (sync_queue_.empty()) return;
  // Start the next queued call from the event loop rather than from inside the reply.
  executor_.run_on_main([this] {
    // A deferred call that answers at once inside the loop below queues another of these tasks
    // while the loop goes on, so this one may find nothing left to do.
    if (sync_busy_ || sync_queue_.empty()) return;
    PendingCall next = std::move(sync_queue_.front());
    sync_queue_.pop_front();
    run_sync(std::move(next));
    // Immediate bodies do not call finish_sync, so the loop carries on past them and stops at a
    // deferred call still open. With A immediate, B a dialog and C behind them, A and B start here
    // and C waits for B's answer.
    while (!sync_busy_ && !sync_queue_.empty()) {
      PendingCall more = std::move(sync_queue_.front());
      sync_queue_.pop_front();
      run_sync(std::move(more));
    }
  });
}

void answer_guarded(const Reply& reply, const std::function<void()>& step) {
  // Borrows the exception guard with no arguments. When the step returns normally nothing is sent
  // here, so the step itself has to see to the reply.
  auto outcome = decode_and_run(
      [&](const Args&) -> Outcome {
        step();
        return json(nullptr);
      },
      "", std::nullopt, {});
  if (!outcome) reply(std::move(outcome));
}

std::string reply_text(const Outcome& outcome) {
  if (outcome.rendered) return *outcome.rendered;
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (outcome.ok()) {
    reply["ok"] = true;
    reply["value"] = outcome.value();
  } else {
    reply["error"] = outcome.error();
    reply["ok"] = false;
  }
  return to_json_text(reply);
}

}  // namespace bw::bridge
