// "file.download": the cloud host fetches one local file, which is checked against the
// allowed directories, read whole and sent back in base64 in the "response" message.
#pragma once

#include <string>

#include "common/json_object.h"
#include "common/raw_json.h"

namespace orvane {

// The "file_path" of the params; empty when the params do not decode, lack it or hold
// something other than a text.
std::string requestedFilePath(const RawJson& params);

// The whole "response" message: "ok" with {"file_name", "size", "base64"}, or "error" with
// {"message"} naming the first check that failed.
JsonObject fileDownloadReply(const std::string& reqID, const RawJson& params);

}  // namespace orvane
