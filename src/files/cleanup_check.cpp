/*
 * Works as a small state machine over one listing: next() moves from the age pass to the size pass
 * to done, and finished() settles the step handed out. Both passes share the cursor and the
 * running total, so the size pass starts from what the first really freed.
 */
#include "files/cleanup_check.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace orvane {

CleanupCheck::CleanupCheck(std::vector<ManagedFile> listing,
                           std::chrono::system_clock::time_point now, const CleanupLimits& limits)
    : files_(std::move(listing)), now_(now), limits_(limits) {
  // A file listed under two members counts twice, as it is walked twice.
  for (const auto& file : files_) total_ += file.size;
}

bool CleanupCheck::expired(const ManagedFile& file) const {
  // Compared this way round so that a time far in the past cannot overflow the subtraction.
  return file.modTime < now_ - limits_.maxAge;
}

void CleanupCheck::startOverLimitPass() {
  cursor_ = 0;
  if (!overCap()) {
    pass_ = Pass::done;
    return;
  }
  pass_ = Pass::overLimit;
  oldestFirst_.resize(files_.size());
  std::iota(oldestFirst_.begin(), oldestFirst_.end(), size_t{0});
  // Sorting indexes leaves files_ in place, and files with equal times keep their listing order.
  std::stable_sort(oldestFirst_.begin(), oldestFirst_.end(),
                   [&](size_t a, size_t b) { return files_[a].modTime < files_[b].modTime; });
}

std::optional<CleanupStep> CleanupCheck::next() {
  assert(!inProgress_ && "finished() answers every step");
  if (pass_ == Pass::expiry) {
    while (cursor_ < files_.size()) {
      const size_t i = cursor_++;
      if (expired(files_[i])) {
        inProgress_ = i;
        return CleanupStep{CleanupReason::expired, files_[i]};
      }
    }
    startOverLimitPass();
  }
  while (pass_ == Pass::overLimit && cursor_ < oldestFirst_.size()) {
    // Tested again before each candidate. With a cap of 500 and sizes 300, 200, 100 oldest first,
    // deleting the 300 leaves 300 and ends the pass; if that deletion fails, the total stays 600
    // and the 200 is tried.
    if (!overCap()) break;
    const size_t i = oldestFirst_[cursor_++];
    if (expired(files_[i])) continue;
    inProgress_ = i;
    return CleanupStep{CleanupReason::overLimit, files_[i]};
  }
  pass_ = Pass::done;
  return std::nullopt;
}

void CleanupCheck::finished(bool deleted) {
  if (!inProgress_) return;
  if (deleted) total_ -= files_[*inProgress_].size;
  inProgress_.reset();
}

}  // namespace orvane
