#pragma once
#include <functional>

namespace bw::bridge {

// Where command bodies run: the main thread (event loop) or the shell's worker pool.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void run_in_background(std::function<void()> task) = 0;
  // Queues `task` on the main thread's event loop.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace bw::bridge
