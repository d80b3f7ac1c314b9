#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"

namespace bw::testing {

// Runs background work and main-thread work when drained, in order, on the test thread.
class QueueExecutor final : public bridge::Executor {
 public:
  void run_in_background(std::function<void()> task) override { background.push_back(std::move(task)); }
  void run_on_main(std::function<void()> task) override { main.push_back(std::move(task)); }
  void drain();

  std::vector<std::function<void()>> background;
  std::vector<std::function<void()>> main;
};

// A fresh HOME / XDG tree per test, removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir(const std::string& app_id) const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Calls a command and returns its outcome after the queue has drained.
bridge::Outcome call(bridge::Dispatcher& dispatcher, QueueExecutor& executor, const std::string& name,
                     const std::optional<std::string>& args = std::nullopt, bridge::BinaryArgs binary = {});

}  // namespace bw::testing
