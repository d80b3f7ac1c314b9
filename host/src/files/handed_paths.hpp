#pragma once
// The local paths the user handed to the app in this run: chosen in the open dialog or
// dropped on the window. The page names files by path, so without this list any script in
// it could read or upload whatever the user can (keys, documents); with it, the page reaches
// only what the user gave it. Held in memory only: a new run starts with none.
#include <mutex>
#include <string>
#include <unordered_set>

#include "common/result.hpp"

namespace bw::files {

inline constexpr const char kPathNotHanded[] =
    "this file was not chosen in the file dialog or dropped on the window in this run; only such files can be read "
    "or uploaded";

// Safe to use from any thread: the dialog and the drop add on the main thread, reads and
// uploads check on the worker pool.
class HandedPaths {
 public:
  void add(const std::string& path);
  // Exactly the text that was handed: another spelling of the same file ("a/../b", a link)
  // is another path, and is refused.
  bool contains(const std::string& path) const;
  // Fails with kPathNotHanded unless `path` was handed.
  Result<void> check(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;
};

}  // namespace bw::files
