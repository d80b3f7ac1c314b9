/*
 * Runs queued work to its end on the calling thread, gives a test its own home directory, and
 * moves whole files between disk and strings. A command call goes to the dispatcher, and draining
 * the executor runs the queued work before the helper looks at the reply. The home is switched
 * through the environment of the whole process, so two of these objects must be destroyed in
 * reverse order of creation.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace bw::testing {

// Each queue is moved out before it runs, because a task may add to the same vector and upset the
// loop. Main work added by background work still runs in the same round.
void QueueExecutor::drain() {
  while (!background.empty() || !main.empty()) {
    auto work = std::move(background);
    background.clear();
    for (auto& task : work) task();
    auto done = std::move(main);
    main.clear();
    for (auto& task : done) task();
  }
}

TempHome::TempHome() {
  // mkdtemp replaces the six X in place, so it needs a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "bw-home-XXXXXX").string();
  root_ = ::mkdtemp(pattern.data());
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    // An unset variable is saved as an empty text, which the destructor turns back into unset.
    saved_.emplace_back(name, value ? value : "");
  }
  ::setenv("HOME", root_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempHome::data_dir(const std::string& app_id) const { return root_ / "data" / app_id; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bridge::Outcome call(bridge::Dispatcher& dispatcher, QueueExecutor& executor, const std::string& name,
                     const std::optional<std::string>& args, bridge::BinaryArgs binary) {
  std::optional<bridge::Outcome> outcome;
  dispatcher.call(name, args, std::move(binary), [&](bridge::Outcome result) { outcome = std::move(result); });
  executor.drain();
  // Nothing answered although both queues are empty; the caller gets a failed outcome instead of
  // an empty optional.
  if (!outcome) return fail("no reply");
  return *outcome;
}

}  // namespace bw::testing
