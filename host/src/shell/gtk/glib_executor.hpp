#pragma once
#include <glib.h>

#include <chrono>
#include <functional>

#include "bridge/executor.hpp"

namespace bw::gtk {

// Background work on a GLib thread pool; results return through the default main context.
class GlibExecutor final : public bridge::Executor {
 public:
  GlibExecutor();
  ~GlibExecutor() override;
  void run_in_background(std::function<void()> task) override;
  void run_on_main(std::function<void()> task) override;

  // Ends the process's work: marks the application as ending (common/shutdown.hpp), drops
  // work that has not started and main-thread tasks still queued, and waits for running
  // work to return. Called once the event loop has ended, before the objects that work
  // uses are destroyed; later calls do nothing.
  void shut_down();

 private:
  GThreadPool* pool_ = nullptr;
};

// Runs the default main context until `done` answers true or `limit` has passed, and answers
// `done`. For the application's end, once the event loop has stopped: work that must not be
// cut short gets its answers delivered.
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace bw::gtk
