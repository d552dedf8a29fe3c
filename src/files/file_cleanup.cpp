#include "files/file_cleanup.h"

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

}  // namespace orvane
