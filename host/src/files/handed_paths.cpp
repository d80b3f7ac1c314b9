/*
 * Keeps the handed path texts in a mutex-guarded set; adding one twice changes nothing.
 */
#include "files/handed_paths.hpp"

namespace bw::files {

void HandedPaths::add(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool HandedPaths::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

Result<void> HandedPaths::check(const std::string& path) const {
  // `contains` takes the lock itself, so it must not be held here.
  if (!contains(path)) return fail(kPathNotHanded);
  return {};
}

}  // namespace bw::files
