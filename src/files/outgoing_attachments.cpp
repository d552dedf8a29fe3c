#include "files/outgoing_attachments.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/json/json_text.h"
#include "common/text/path_text.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 5> kAttachmentTypes = {"file", "image", "audio", "voice",
                                                              "video"};

// The pointer refers into `object` and is good only while that member is left unchanged.
const std::string* textIfNonEmpty(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

const Json* messageParts(const Json& params) {
  auto message = params.find("message");
  if (message == params.end() || !message->is_object()) return nullptr;
  auto parts = message->find("parts");
  if (parts == message->end() || !parts->is_array()) return nullptr;
  return &*parts;
}

// Casting const away is sound here because the caller's params are themselves not const.
Json* messageParts(Json& params) {
  return const_cast<Json*>(messageParts(std::as_const(params)));
}

// The integer part of a positive "file_size"; nothing for zero, negatives and non-numbers.
std::optional<Json> fileSizeOf(const Json& part) {
  auto it = part.find("file_size");
  if (it == part.end() || !it->is_number()) return std::nullopt;
  // Unsigned is tested first because is_number_integer() is true for unsigned values too, and one
  // above the int64_t range would come out wrong through the signed branch.
  if (it->is_number_unsigned()) {
    const auto size = it->get<uint64_t>();
    return size > 0 ? std::optional<Json>(size) : std::nullopt;
  }
  if (it->is_number_integer()) {
    const auto size = it->get<int64_t>();
    return size > 0 ? std::optional<Json>(size) : std::nullopt;
  }
  const double size = it->get<double>();
  // Written as a negation so that NaN, which fails every comparison, is refused as well.
  if (!(size > 0)) return std::nullopt;
  const double whole = std::trunc(size);
  // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow; larger values
  // stay floating point. A size of 1536.7 becomes the integer 1536.
  if (whole < 9.2e18) return Json(static_cast<int64_t>(whole));
  return Json(whole);
}

}  // namespace

std::optional<Json> transmissionParams(const RawJson& params) {
  if (params.empty()) return std::nullopt;
  auto parsed = json::parse(params.text());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

bool isAttachmentPart(const Json& part) {
  if (!part.is_object() || textIfNonEmpty(part, "file_path") == nullptr) return false;
  auto type = part.find("type");
  if (type == part.end() || !type->is_string()) return false;
  for (std::string_view word : kAttachmentTypes) {
    if (type->get_ref<const std::string&>() == word) return true;
  }
  return false;
}

std::vector<OutgoingAttachment> outgoingAttachments(const Json& params) {
  std::vector<OutgoingAttachment> attachments;
  const Json* parts = messageParts(params);
  if (parts == nullptr) return attachments;
  for (size_t i = 0; i < parts->size(); ++i) {
    const Json& part = (*parts)[i];
    if (!isAttachmentPart(part)) continue;
    OutgoingAttachment attachment;
    // The index counts all parts, not just attachments: in a text part followed by an image, the
    // image gets index 1.
    attachment.partIndex = i;
    attachment.localPath = *textIfNonEmpty(part, "file_path");
    const std::string* name = textIfNonEmpty(part, "file_name");
    attachment.fileName = name ? *name : lastPathElement(attachment.localPath);
    attachments.push_back(std::move(attachment));
  }
  return attachments;
}

Json attachmentFileEntry(const Json& part, const OutgoingAttachment& attachment,
                         const std::optional<std::string>& cdnURL) {
  // at() throws when "type" is absent, so the part must have passed isAttachmentPart.
  Json entry = {{"type", part.at("type")},
                {"file_name", attachment.fileName},
                {"file_path", cdnURL ? *cdnURL : attachment.localPath}};
  if (const std::string* caption = textIfNonEmpty(part, "caption")) entry["caption"] = *caption;
  if (cdnURL) entry["cdn_url"] = *cdnURL;
  if (auto size = fileSizeOf(part)) entry["file_size"] = std::move(*size);
  if (auto mime = part.find("mime_type"); mime != part.end() && mime->is_string()) {
    entry["mime_type"] = *mime;
  }
  return entry;
}

void applyUploadResults(Json& params, const std::vector<OutgoingAttachment>& attachments,
                        const std::vector<std::optional<std::string>>& cdnURLs) {
  if (attachments.empty()) return;
  // Not null as long as `attachments` was taken from these same params, since finding one required
  // a parts array.
  Json* parts = messageParts(params);
  Json files = Json::array();
  for (size_t i = 0; i < attachments.size(); ++i) {
    Json& part = (*parts)[attachments[i].partIndex];
    // A list shorter than `attachments` is accepted: with two attachments and one address, the
    // second counts as not uploaded and keeps its local path.
    const std::optional<std::string>& cdnURL = i < cdnURLs.size() ? cdnURLs[i] : std::nullopt;
    files.push_back(attachmentFileEntry(part, attachments[i], cdnURL));
    if (cdnURL) part["file_path"] = *cdnURL;
  }
  params["files"] = std::move(files);
}

Json transmissionEvent(const std::optional<Json>& params, int64_t ts) {
  // Absent params become a JSON null, so the "data" member is present either way.
  return {{"kind", "event"},
          {"topic", "transmission"},
          {"data", params ? *params : Json()},
          {"ts", ts}};
}

}  // namespace orvane
