#pragma once
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "context.hpp"

namespace bw::gateway_sim {

// The simulated worker pool. Everything it knows lives in the database, so a restarted
// simulator carries on with the tasks it had: a FIFO queue shared by all users, a fixed number
// of workers, and phases queued -> provisioning -> running -> succeeded/failed.
class TaskRunner {
 public:
  explicit TaskRunner(Context& ctx);
  ~TaskRunner();

  void start();
  void stop();
  // Look at the queue now rather than at the next tick.
  void wake();

  // Where a task's result file is kept.
  std::filesystem::path result_path(const std::string& task_id, const std::string& file_name) const;

 private:
  void loop();
  void tick();
  void start_queued(int64_t now);
  void advance_phases(int64_t now);
  void housekeeping(int64_t now);
  int64_t scaled(int64_t ms) const;

  Context& ctx_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool woken_ = false;
  int64_t last_housekeeping_ = 0;
};

// A prompt-like parameter carries "[fail]": the task runs and then fails (credits come back).
bool wants_failure(const std::string& params_json);

// Whether a prompt-like parameter of the task contains `marker`.
bool prompt_mentions(const std::string& params_json, const std::string& marker);

// The name the result is listed under: "{id}{extension}", or, when a prompt-like parameter
// carries "[result-name:NAME]", NAME + extension as it stands (a gateway's name is not to be
// trusted: the client must make it safe).
std::string result_file_name(const std::string& task_id, const std::string& params_json, const std::string& extension);

}  // namespace bw::gateway_sim
