/*
 * Moves base64 files out of a request and onto disk, leaving small file parts in their place.
 * extractUploadFiles decodes the params, saves the top-level attachments, swaps inline message
 * parts in place, and rebuilds the message only if an attachment was saved. Both routes go through
 * saveUploadPart, which picks the name, decodes, creates the directory and writes. Inline parts
 * must be replaced before the rebuild moves them, so that the new message already carries their
 * file parts.
 */
#include "files/inbound_upload.h"

#include "common/base64.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "common/logger.h"
#include "common/path_text.h"
#include "common/space_text.h"
#include "files/dir_write.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

// A text member's value when it is a non-empty text.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
  // On a value that is not an object find yields end(), so such a value counts as lacking the key.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Points into `message`, so callers can edit or move the parts in place; null as soon as a level
// is absent or of another kind.
Json* partsOf(Json& message) {
  if (!message.is_object()) return nullptr;
  auto content = message.find("content");
  if (content == message.end() || !content->is_object()) return nullptr;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return nullptr;
  return &*parts;
}

std::vector<Json> saveAttachments(Json& root, const std::string& uploadDir) {
  std::vector<Json> fileParts;
  auto it = root.find("attachments");
  if (it == root.end() || !it->is_array()) return fileParts;
  for (const Json& element : *it) {
    if (!element.is_object()) continue;
    if (auto part = saveUploadPart(element, uploadDir)) fileParts.push_back(std::move(*part));
  }
  // The array goes even when some of its elements were not saved; a value that is not an array
  // returned above and stays in the params.
  root.erase("attachments");
  return fileParts;
}

void saveInlineParts(Json& root, const std::string& uploadDir) {
  auto message = root.find("message");
  if (message == root.end()) return;
  Json* parts = partsOf(*message);
  if (parts == nullptr) return;
  for (Json& element : *parts) {
    if (!element.is_object() || !element.contains("base64")) continue;
    // A part that was not saved keeps its base64 content and its place.
    if (auto part = saveUploadPart(element, uploadDir)) element = std::move(*part);
  }
}

// The message becomes {"content": {"parts": [...]}}: what it said first, then the files.
void rebuildMessage(Json& root, std::vector<Json> fileParts) {
  Json newParts = Json::array();
  auto message = root.find("message");
  if (message != root.end()) {
    // A text message becomes one text part with its spacing kept. A blank one adds nothing, since
    // partsOf then finds no object to look into.
    if (message->is_string() && !trimSpace(message->get_ref<const std::string&>()).empty()) {
      newParts.push_back({{"type", "text"}, {"text", *message}, {"format", "plain"}});
    } else if (Json* parts = partsOf(*message)) {
      for (Json& element : *parts) {
        // Elements that are not objects are dropped here, though they survive when no rebuild
        // takes place.
        if (element.is_object()) newParts.push_back(std::move(element));
      }
    }
  }
  for (Json& part : fileParts) newParts.push_back(std::move(part));
  // The new object replaces the old message whole, so members beside the parts are not carried
  // over.
  root["message"] = {{"content", {{"parts", std::move(newParts)}}}};
}

}  // namespace

std::string storedUploadName(const std::string& wantedName) {
  std::string element = lastPathElement(wantedName);
  // After taking the last element only "/" can still be absolute; ".." and "." stay as they
  // are and are refused when written.
  if (element == "/") return "file-/";
  return element;
}

std::optional<Json> saveUploadPart(const Json& fileObject, const std::string& uploadDir) {
  const auto base64 = nonEmptyText(fileObject, "base64");
  if (!base64) return std::nullopt;
  const std::string wanted =
      nonEmptyText(fileObject, "file_name").value_or("upload-" + std::to_string(unixNanos()));
  const std::string stored = storedUploadName(wanted);

  // Decoding comes before any disk work, so undecodable text creates neither a directory nor a
  // file.
  auto bytes = decodeBase64(*base64);
  if (!bytes) return std::nullopt;
  if (!makeDirectories(uploadDir)) return std::nullopt;

  const std::string path = cleanPath(uploadDir + "/" + stored);
  // "file-/" is written as "file-"; "." and ".." name the directory and its parent, which
  // writeFileInDir refuses.
  std::string leaf = stored;
  if (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  if (!writeFileInDir(uploadDir, leaf, *bytes)) return std::nullopt;

  const auto size = static_cast<int64_t>(bytes->size());
  log::info("uploaded file saved", {{"path", path}, {"size", size}});
  return Json{{"type", "file"}, {"file_name", stored}, {"file_path", path}, {"size", size}};
}

RawJson extractUploadFiles(const RawJson& params, const std::string& uploadDir) {
  auto parsed = json::parse(params.text());
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return params;
  Json root = std::move(*parsed);
  if (root.is_null()) return params;

  std::vector<Json> fileParts = saveAttachments(root, uploadDir);
  saveInlineParts(root, uploadDir);
  if (!fileParts.empty()) rebuildMessage(root, std::move(fileParts));
  return RawJson::of(root);
}

}  // namespace orvane
