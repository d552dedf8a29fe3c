// A knowledge-base download lands on local disk: the cloud host sends the whole file in
// base64 and the agent gets back the local path instead of the content.
//
// "/tmp" is shared with every local user, any of whom may plant a symbolic link at a name we
// are about to use; so the directory is reached one element at a time from an open "/tmp",
// created where missing, and every element is checked, after any link in it is followed, to
// lie strictly below "/tmp". The file is then written under a temporary name relative to the
// open directory and renamed into place, never reached through its path again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/files/unique_fd.h"
#include "common/json/lifted_json.h"
#include "common/time/clock.h"
#include "files/saved_files.h"

namespace orvane {

struct DownloadPlace {
  std::string defaultDir = "/tmp/kb_downloads";
  // Hands a file saved in a directory the agent named to the cleanup: only such files may
  // be deleted there, never the agent's own. `path` is the file's, every link resolved.
  std::function<void(const std::string& path, const FileStamp& stamp)> recordSaved;
  std::function<int64_t()> clockSeconds = unixSeconds;
};

// The tool result for a download. `result` is what the cloud host answered (nothing when
// it answered nothing), `args` the agent's arguments as they came, of which only "dir" is
// read. A result that is not a successful download passes through unchanged; every failure
// on our side comes back as {"success": false, "error": ...}. The file's base64 is decoded a
// piece at a time into a temporary file in the directory, renamed to its name once whole, so
// that a file that cannot be written whole leaves nothing under its name; when `lifted` is
// given, the result's texts may be its placeholders, and the file is decoded from where its
// text lies in the message. A path too long to be opened by name (PATH_MAX) is refused as a
// write by that path would be.
nlohmann::json saveDownloadedFile(const std::optional<nlohmann::json>& result,
                                  const std::optional<nlohmann::json>& args,
                                  const DownloadPlace& place,
                                  const json::LiftedStrings* lifted = nullptr);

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
