// A knowledge-base download lands on local disk: the cloud host sends the whole file in
// base64 and the agent gets back the local path instead of the content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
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
// on our side comes back as {"success": false, "error": ...}.
nlohmann::json saveDownloadedFile(const std::optional<nlohmann::json>& result,
                                  const std::optional<nlohmann::json>& args,
                                  const DownloadPlace& place);

}  // namespace orvane
