#pragma once
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "config.hpp"
#include "context.hpp"
#include "task_runner.hpp"

namespace bw::gateway_sim {

// The whole simulator: database, simulated workers and the HTTP server on 127.0.0.1.
class Simulator {
 public:
  explicit Simulator(Config config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the data folder, binds the port and serves in the background. On failure answers
  // false and describes why in `error`.
  bool start(std::string& error);
  void stop();

  int port() const { return port_; }
  std::string base_url() const { return ctx_ ? ctx_->base_url : std::string(); }

 private:
  void install_hooks();
  void register_routes();

  Config config_;
  Console console_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Context> ctx_;
  std::unique_ptr<TaskRunner> runner_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
};

}  // namespace bw::gateway_sim
