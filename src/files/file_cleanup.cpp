#include "files/file_cleanup.h"

#include <algorithm>
#include <functional>
#include <map>

#include "common/async/worker_thread.h"
#include "common/log/logger.h"
#include "files/managed_files.h"

namespace orvane {
namespace {

// `savedStamps` holds the listed files that came from the record of saved files: those are
// deleted only while they are still the file that was saved, and leave the record with it.
bool deleteFor(const CleanupStep& step, const std::map<std::string, FileStamp>& savedStamps,
               SavedFiles* saved) {
  // Returning false leaves the file's size in the check's total.
  if (step.reason == CleanupReason::overLimit && !managedFileStillThere(step.file.path)) {
    return false;
  }
  const auto recorded = savedStamps.find(step.file.path);
  if (recorded == savedStamps.end()) return removeManagedFile(step.file.path);
  // Returning before forget() keeps the record entry of a file that could not be removed.
  if (!removeSavedFile(step.file.path, recorded->second)) return false;
  saved->forget(step.file.path, recorded->second);
  return true;
}

}  // namespace

void cleanManagedFiles(const std::vector<std::string>& members, const WallClock& clock,
                       const CleanupLimits& limits, SavedFiles* saved) {
  std::vector<ManagedFile> listing = listManagedFiles(members);
  // Stays empty when `saved` is null, so deleteFor() then takes the plain removal path and never
  // dereferences the pointer.
  std::map<std::string, FileStamp> savedStamps;
  if (saved != nullptr) {
    for (SavedFileListing& file : listSavedFiles(*saved, listing)) {
      // The path is copied into the map before the next line moves the file away.
      savedStamps.emplace(file.file.path, file.stamp);
      listing.push_back(std::move(file.file));
    }
  }
  CleanupCheck check(std::move(listing), clock(), limits);
  while (auto step = check.next()) {
    // The step refers to a file held inside `check`, so it stays valid for the log line below.
    const bool deleted = deleteFor(*step, savedStamps, saved);
    if (deleted) {
      log::info(step->reason == CleanupReason::expired ? "file cleanup: removed expired"
                                                       : "file cleanup: removed over-limit",
                {{"path", step->file.path}});
    }
    check.finished(deleted);
  }
}

boost::asio::awaitable<void> runFileCleanup(OneTimeSignal& stop, const ManagedDirs& dirs,
                                            SavedFiles& saved, CleanupLimits limits,
                                            WallClock clock) {
  WorkerThread worker;
  auto nextCheck = std::chrono::steady_clock::now();
  while (true) {
    std::function<bool()> check = [&] {
      cleanManagedFiles(dirs.members(), clock, limits, &saved);
      return true;
    };
    (void)co_await worker.run(std::move(check));

    const auto now = std::chrono::steady_clock::now();
    // Rounds are paced from the planned start, not from the end of the work. With a 10-minute
    // interval, a check taking 2 minutes is followed by a wait of 8; one taking 12 is followed by
    // no wait, and the schedule restarts from that moment instead of piling up missed rounds.
    nextCheck = std::max(nextCheck + limits.checkInterval, now);
    // The stop signal is looked at only here, so the first check runs before any stop is noticed.
    const bool stopped = co_await stop.waitFor(nextCheck - now);
    if (stopped) co_return;
  }
}

}  // namespace orvane
