// Files that arrive inline (base64) inside a cloud-host request are saved to the upload
// directory, and a small file part that names the saved file takes their place, so the
// agent reads the bytes from disk rather than from the bus.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json/lifted_json.h"
#include "common/json/raw_json.h"

namespace orvane {

inline constexpr const char* kUploadDir = "/tmp/uploads";

// The name a file is stored under: the last element of the wanted name, so that no name
// can climb out of the upload directory; "/" alone becomes "file-/".
std::string storedUploadName(const std::string& wantedName);

// Saves one file object ({"base64", "file_name"}) and returns its file part
// {"type": "file", "file_name", "file_path", "size"}, or nothing when it was not saved
// (no base64 text, undecodable text, no directory, write refused). The file is decoded a
// piece at a time into a temporary file, renamed into place once whole; its "base64" may be a
// placeholder of `lifted`, decoded from where it lies in its message.
std::optional<nlohmann::json> saveUploadPart(const nlohmann::json& fileObject,
                                             const std::string& uploadDir = kUploadDir,
                                             const json::LiftedStrings* lifted = nullptr);

// The params with every saveable file of "attachments" and of the message's inline parts
// saved and replaced by its file part. Params that are not a JSON object come back as they
// are; an object comes back re-encoded (members sorted) even when nothing was saved. The
// files' base64 is read where it lies, in the params' text or in the message that lifted
// params were read from, and never copied into a tree.
RawJson extractUploadFiles(const RawJson& params, const std::string& uploadDir = kUploadDir);

}  // namespace orvane
