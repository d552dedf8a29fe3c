// The attachments of an outgoing message ("transmission.send"): which parts of the message
// are local files to upload, the "files" entry listed for each, and where an uploaded
// file's address replaces its local path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/raw_json.h"

namespace orvane {

// One attachment part of the message, by its place in "message"."parts".
struct OutgoingAttachment {
  size_t partIndex = 0;
  std::string localPath;
  std::string fileName;  // the part's own "file_name", else the last element of its path
};

// The request's params when they are a JSON object; nothing otherwise (no params, not JSON,
// another kind of value).
std::optional<nlohmann::json> transmissionParams(const RawJson& params);

// A part with a non-empty text "file_path" and a "type" of exactly "file", "image",
// "audio", "voice" or "video".
bool isAttachmentPart(const nlohmann::json& part);

// The attachment parts of params."message"."parts", in order.
std::vector<OutgoingAttachment> outgoingAttachments(const nlohmann::json& params);

// The "files" entry of one attachment part; `cdnURL` is the address of its uploaded copy,
// or nothing when its upload failed and the local path stands.
nlohmann::json attachmentFileEntry(const nlohmann::json& part, const OutgoingAttachment& attachment,
                                   const std::optional<std::string>& cdnURL);

// Puts the outcome of the uploads into the params: each uploaded part's "file_path" becomes
// its address, and "files" lists one entry per attachment. `cdnURLs` runs parallel to
// `attachments`; with no attachments the params stay as they are, "files" included.
void applyUploadResults(nlohmann::json& params, const std::vector<OutgoingAttachment>& attachments,
                        const std::vector<std::optional<std::string>>& cdnURLs);

// {"kind": "event", "topic": "transmission", "data": params or null, "ts": ts}.
nlohmann::json transmissionEvent(const std::optional<nlohmann::json>& params, int64_t ts);

}  // namespace orvane
