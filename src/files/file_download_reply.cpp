/*
 * Turns the params of one request into a finished response message: the path text is extracted,
 * checked, read and encoded, and the first step that fails ends the work with an error reply. Both
 * outcomes share one message shape, so a caller needs only the ok flag to tell them apart.
 */
#include "files/file_download_reply.h"

#include "common/base64.h"
#include "common/json_text.h"
#include "common/path_text.h"
#include "files/safe_file_path.h"

namespace orvane {
namespace {

// Leaves ok at its default of false.
FileDownloadReply errorReply(const std::string& reqID, const std::string& message) {
  FileDownloadReply reply;
  reply.message.set("kind", "response")
      .set("request_id", reqID)
      .set("status", "error")
      .set("error", {{"message", message}});
  return reply;
}

}  // namespace

std::string requestedFilePath(const RawJson& params) {
  auto parsed = json::parse(params.text());
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("file_path");
  if (it == parsed->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

FileDownloadReply fileDownloadReply(const std::string& reqID, const RawJson& params) {
  const std::string requested = requestedFilePath(params);
  if (requested.empty()) return errorReply(reqID, "file_path required");
  auto path = safeFilePath(requested);
  if (!path) return errorReply(reqID, path.error().text());
  auto contents = readAllowedFile(*path);
  if (!contents) return errorReply(reqID, contents.error().text());

  FileDownloadReply reply;
  reply.ok = true;
  // The name is taken from the path as requested, the bytes from the cleaned one. The size counts
  // raw bytes: 3 bytes give size 3 and 4 base64 characters.
  reply.message.set("kind", "response")
      .set("request_id", reqID)
      .set("status", "ok")
      .set("result", {{"file_name", lastPathElement(requested)},
                      {"size", static_cast<int64_t>(contents->size())},
                      {"base64", encodeBase64(*contents)}});
  return reply;
}

}  // namespace orvane
