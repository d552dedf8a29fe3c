// Keeps the managed directories within an age and a size limit: files older than a day are
// deleted, then the oldest until the total fits under 500 MiB. Only successful deletions
// are logged; every failure is silent and stops nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/one_time_signal.h"
#include "files/cleanup_check.h"
#include "files/managed_dirs.h"
#include "files/saved_files.h"

namespace orvane {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One check over the trees of `members` and, when given, the files recorded in `saved`:
// list, read the clock once, delete what the check decides.
void cleanManagedFiles(const std::vector<std::string>& members, const WallClock& clock,
                       const CleanupLimits& limits, SavedFiles* saved = nullptr);

// The cleanup task: one check over `dirs` and `saved` at once, then one per interval
// until `stop` is raised. A check that has begun runs to its end; intervals that fall due
// meanwhile are not made up, at most one further check follows at once. The checks run on a
// worker thread of their own, so that a slow disk never holds up the event loop.
boost::asio::awaitable<void> runFileCleanup(OneTimeSignal& stop, const ManagedDirs& dirs,
                                            SavedFiles& saved, CleanupLimits limits = {},
                                            WallClock clock = std::chrono::system_clock::now);

}  // namespace orvane
