// Files that arrive inline (base64) inside a cloud-host request are saved to the upload
// directory, and a small file part that names the saved file takes their place, so the
// agent reads the bytes from disk rather than from the bus.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/raw_json.h"

namespace orvane {

inline constexpr const char* kUploadDir = "/tmp/uploads";

// The name a file is stored under: the last element of the wanted name, so that no name
// can climb out of the upload directory; "/" alone becomes "file-/".
std::string storedUploadName(const std::string& wantedName);

// Saves one file object ({"base64", "file_name"}) and returns its file part
// {"type": "file", "file_name", "file_path", "size"}, or nothing when it was not saved
// (no base64 text, undecodable text, no directory, write refused).
std::optional<nlohmann::json> saveUploadPart(const nlohmann::json& fileObject,
                                             const std::string& uploadDir = kUploadDir);

// The params with every saveable file of "attachments" and of the message's inline parts
// saved and replaced by its file part. Params that are not a JSON object come back as they
// are; an object comes back re-encoded (members sorted) even when nothing was saved.
RawJson extractUploadFiles(const RawJson& params, const std::string& uploadDir = kUploadDir);

}  // namespace orvane
