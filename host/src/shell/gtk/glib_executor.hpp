#pragma once
#include <glib.h>

#include "bridge/executor.hpp"

namespace bw::gtk {

// Background work on a GLib thread pool; results return through the default main context.
class GlibExecutor final : public bridge::Executor {
 public:
  GlibExecutor();
  ~GlibExecutor() override;
  void run_in_background(std::function<void()> task) override;
  void run_on_main(std::function<void()> task) override;

 private:
  GThreadPool* pool_ = nullptr;
};

}  // namespace bw::gtk
