#include "files/file_cleanup.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logger.h"
#include "files/managed_files.h"

namespace orvane {
namespace {

bool deleteFor(const CleanupStep& step) {
  if (step.reason == CleanupReason::overLimit && !managedFileStillThere(step.file.path)) {
    return false;
  }
  return removeManagedFile(step.file.path);
}

}  // namespace

void cleanManagedFiles(const std::vector<std::string>& members, const WallClock& clock,
                       const CleanupLimits& limits) {
  std::vector<ManagedFile> listing = listManagedFiles(members);
  CleanupCheck check(std::move(listing), clock(), limits);
  while (auto step = check.next()) {
    const bool deleted = deleteFor(*step);
    if (deleted) {
      log::info(step->reason == CleanupReason::expired ? "file cleanup: removed expired"
                                                       : "file cleanup: removed over-limit",
                {{"path", step->file.path}});
    }
    check.finished(deleted);
  }
}

boost::asio::awaitable<void> runFileCleanup(OneTimeSignal& stop, const ManagedDirs& dirs,
                                            CleanupLimits limits, WallClock clock) {
  namespace asio = boost::asio;
  asio::thread_pool worker(1);
  auto nextCheck = std::chrono::steady_clock::now();
  while (true) {
    co_await asio::co_spawn(
        worker,
        [&]() -> asio::awaitable<void> {
          cleanManagedFiles(dirs.members(), clock, limits);
          co_return;
        },
        asio::use_awaitable);

    const auto now = std::chrono::steady_clock::now();
    nextCheck = std::max(nextCheck + limits.checkInterval, now);
    const bool stopped = co_await stop.waitFor(nextCheck - now);
    if (stopped) co_return;
  }
}

}  // namespace orvane
