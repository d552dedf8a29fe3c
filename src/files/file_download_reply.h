// The answer to one "file.download" request, decided without the cloud link: the checks
// the requested path must pass, the read, and the "response" message that carries the file.
#pragma once

#include <string>

#include "common/json_object.h"
#include "common/raw_json.h"

namespace orvane {

// The "file_path" of the params; empty when the params do not decode, lack it or hold
// something other than a text.
std::string requestedFilePath(const RawJson& params);

struct FileDownloadReply {
  JsonObject message;
  bool ok = false;
};

// The whole "response" message: "ok" with {"file_name", "size", "base64"}, or "error" with
// {"message"} naming the first check that failed.
FileDownloadReply fileDownloadReply(const std::string& reqID, const RawJson& params);

}  // namespace orvane
