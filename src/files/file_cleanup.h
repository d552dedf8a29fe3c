// Keeps the managed directories within an age and a size limit: files older than a day are
// deleted, then the oldest until the total fits under 500 MiB. Only successful deletions
// are logged; every failure is silent and stops nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "files/cleanup_check.h"

namespace orvane {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One check over `members`: list, read the clock once, delete what the check decides.
void cleanManagedFiles(const std::vector<std::string>& members, const WallClock& clock,
                       const CleanupLimits& limits);

}  // namespace orvane
