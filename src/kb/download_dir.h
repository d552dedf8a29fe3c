// The directory a knowledge-base download is written into. "/tmp" is shared with every local
// user, any of whom may plant a symbolic link at a name we are about to use; so the directory
// is reached one element at a time from an open "/tmp", created where missing, and every
// element is checked, after any link in it is followed, to lie strictly below "/tmp".
// The file is then created relative to the open directory, never through its name again.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"

namespace orvane {

inline constexpr std::string_view kDownloadRoot = "/tmp";

struct DownloadDir {
  UniqueFd fd;
  // Where the directory is, every link resolved, as the kernel saw it when it was opened.
  std::string realPath;
};

// Opens `cleanDir`, a cleaned absolute path below kDownloadRoot, creating each missing
// element with mode 0755. Errors read "mkdir <path>: <reason>", except when the way leads
// out of kDownloadRoot or back to it, which isOutsideRoot recognises.
Result<DownloadDir> openDownloadDir(std::string_view cleanDir);

bool isOutsideRoot(const Error& error);

}  // namespace orvane
