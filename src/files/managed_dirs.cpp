/*
 * A mutex-guarded set of directory texts; members() returns a sorted copy, so callers iterate over
 * it without holding the lock.
 */
#include "files/managed_dirs.h"

namespace orvane {

void ManagedDirs::add(std::string_view dir) {
  if (dir.empty()) return;
  std::lock_guard lock(mu_);
  dirs_.emplace(dir);
}

std::vector<std::string> ManagedDirs::members() const {
  std::lock_guard lock(mu_);
  return {dirs_.begin(), dirs_.end()};
}

void registerStandardManagedDirs(ManagedDirs& dirs) {
  dirs.add("/tmp/uploads");
  dirs.add("/tmp/kb_downloads");
}

}  // namespace orvane
