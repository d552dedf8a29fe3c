/*
 * Keeps a bounded, mutex-guarded record of saved files by path, each with its stamp and a rising
 * order number that decides which entry is dropped first.
 */
#include "files/saved_files.h"

#include <algorithm>

namespace orvane {

FileStamp stampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

void SavedFiles::add(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mu_);
  // A path recorded again also gets a new order number, so it counts as the newest.
  files_.insert_or_assign(path, Recorded{stamp, nextOrder_++});
  // One call adds at most one entry, so one erase restores the bound: with capacity 2, adding a, b
  // and c drops a.
  if (files_.size() <= capacity_) return;
  const auto oldest = std::min_element(
      files_.begin(), files_.end(),
      [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
  files_.erase(oldest);
}

void SavedFiles::forget(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(path);
  if (it != files_.end() && it->second.stamp == stamp) files_.erase(it);
}

std::vector<SavedFiles::Entry> SavedFiles::entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  out.reserve(files_.size());
  for (const auto& [path, recorded] : files_) out.push_back({path, recorded.stamp});
  return out;
}

}  // namespace orvane
