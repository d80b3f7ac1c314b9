#pragma once
// The command table and its dispatch: sync commands run one at a time on the main
// thread, async commands decode and run on the worker pool and answer on the main thread.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/args.hpp"
#include "bridge/executor.hpp"
#include "common/result.hpp"

namespace bw::bridge {

// A command's answer. Answers are ordered JSON because the member order of some records
// is part of the contract; plain JSON values convert.
class Outcome : public Result<nlohmann::ordered_json> {
 public:
  using Result<nlohmann::ordered_json>::Result;
  Outcome(const nlohmann::json& value) : Result<nlohmann::ordered_json>(nlohmann::ordered_json(value)) {}

  // The reply text, when it was written where the outcome was made: async commands write
  // it on the worker, so a large answer does not hold the main thread.
  std::shared_ptr<const std::string> rendered;
};
using Reply = std::function<void(Outcome)>;

// Later: runs on the main thread and answers when its work is done (it waits on another
// process, never on the main thread); unlike a dialog it holds up no other command.
enum class Run { Sync, Async, Later };

struct Command {
  Run run = Run::Sync;
  // Bodies that answer at once.
  std::function<Outcome(const Args&)> body;
  // Sync bodies that answer later (dialogs); later sync calls wait for the answer.
  // Also the body of Later commands, which nothing waits for.
  std::function<void(const Args&, Reply)> deferred_body;
};

class Dispatcher {
 public:
  explicit Dispatcher(Executor& executor) : executor_(executor) {}

  void add(const std::string& name, Command command);
  void add_sync(const std::string& name, std::function<Outcome(const Args&)> body);
  void add_deferred(const std::string& name, std::function<void(const Args&, Reply)> body);
  void add_async(const std::string& name, std::function<Outcome(const Args&)> body);
  void add_later(const std::string& name, std::function<void(const Args&, Reply)> body);
  bool has(const std::string& name) const { return table_.count(name) != 0; }

  // Runs one call. `reply` is invoked exactly once, always on the main thread.
  void call(const std::string& name, std::optional<std::string> args_text, BinaryArgs binary, Reply reply);

 private:
  struct PendingCall {
    std::string name;
    std::optional<std::string> args_text;
    BinaryArgs binary;
    Reply reply;
  };

  void run_sync(PendingCall call);
  void run_later(const Command& command, PendingCall call);
  void finish_sync();

  Executor& executor_;
  std::map<std::string, Command> table_;
  bool sync_busy_ = false;
  std::deque<PendingCall> sync_queue_;
};

// Runs the later step of a deferred command (a dialog's answer, entered from the platform's
// event loop, where nothing may be thrown): anything `step` throws becomes the call's failure.
void answer_guarded(const Reply& reply, const std::function<void()>& step);

// Serialises an outcome as the reply text the page's bridge reads:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(const Outcome& outcome);

}  // namespace bw::bridge
