// The decisions of one cleanup check, without touching the disk: a listing and the check's
// instant go in, the deletions to try come out one at a time, and each outcome is reported
// back, since only a deletion that succeeded takes its size off the total.
//
// First every file older than the expiry age is deleted, in listing order. Then, while the
// total is still above the cap, the remaining files go oldest first; expired files are the
// first pass's business and are skipped here even when their deletion failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "files/managed_files.h"

namespace orvane {

struct CleanupLimits {
  std::chrono::system_clock::duration checkInterval = std::chrono::minutes(10);
  std::chrono::system_clock::duration maxAge = std::chrono::hours(24);  // strictly older expires
  int64_t maxTotalBytes = 524'288'000;  // 500 MiB; deletion for size only while strictly above
};

enum class CleanupReason {
  expired,    // delete the path
  overLimit,  // delete the path if it still leads somewhere (it may be gone by now)
};

struct CleanupStep {
  CleanupReason reason;
  const ManagedFile& file;
};

class CleanupCheck {
 public:
  CleanupCheck(std::vector<ManagedFile> listing, std::chrono::system_clock::time_point now,
               const CleanupLimits& limits);

  // The next deletion to try, or nothing when the check is over. Every step is answered
  // with finished() before the next is asked for.
  std::optional<CleanupStep> next();
  void finished(bool deleted);

  int64_t total() const { return total_; }

 private:
  bool expired(const ManagedFile& file) const;
  bool overCap() const { return total_ > limits_.maxTotalBytes; }
  void startOverLimitPass();

  std::vector<ManagedFile> files_;
  std::chrono::system_clock::time_point now_;
  CleanupLimits limits_;
  int64_t total_ = 0;

  enum class Pass { expiry, overLimit, done } pass_ = Pass::expiry;
  size_t cursor_ = 0;                 // position in files_ or in oldestFirst_
  std::vector<size_t> oldestFirst_;   // indexes into files_
  std::optional<size_t> inProgress_;  // the file of the step not yet finished
};

}  // namespace orvane
