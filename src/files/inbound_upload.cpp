#include "files/inbound_upload.h"

#include <sys/stat.h>

#include "common/json/json_text.h"
#include "common/log/logger.h"
#include "common/text/base64_pieces.h"
#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "common/time/clock.h"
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

std::vector<Json> saveAttachments(Json& root, const std::string& uploadDir,
                                  const json::LiftedStrings* lifted) {
  std::vector<Json> fileParts;
  auto it = root.find("attachments");
  if (it == root.end() || !it->is_array()) return fileParts;
  for (const Json& element : *it) {
    if (!element.is_object()) continue;
    if (auto part = saveUploadPart(element, uploadDir, lifted)) {
      fileParts.push_back(std::move(*part));
    }
  }
  root.erase("attachments");
  return fileParts;
}

void saveInlineParts(Json& root, const std::string& uploadDir, const json::LiftedStrings* lifted) {
  auto message = root.find("message");
  if (message == root.end()) return;
  Json* parts = partsOf(*message);
  if (parts == nullptr) return;
  for (Json& element : *parts) {
    if (!element.is_object() || !element.contains("base64")) continue;
    if (auto part = saveUploadPart(element, uploadDir, lifted)) element = std::move(*part);
  }
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The params as a tree, the files' texts left where they lie: in the message that lifted
// params came from, or in the params' own text, which outlives the rewrite.
Result<json::LiftedValue> readParams(const RawJson& params) {
  if (const json::LiftedValue* lifted = params.liftedForm()) return *lifted;
  const std::string& text = params.text();
  auto span = json::scanValue(text);
  if (!span) return span.error();
  if (text.find_first_not_of(" \t\n\r", span->end) != std::string::npos) {
    return Error("invalid JSON: trailing data");
  }
  return json::parseLifted(text, *span, nullptr);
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

std::optional<Json> saveUploadPart(const Json& fileObject, const std::string& uploadDir,
                                   const json::LiftedStrings* lifted) {
  const auto base64 = fileObject.find("base64");
  if (base64 == fileObject.end() || !base64->is_string() ||
      base64->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  const std::string wanted =
      nonEmptyText(fileObject, "file_name").value_or("upload-" + std::to_string(unixNanos()));
  const std::string stored = storedUploadName(wanted);

  // A text that does not decode saves nothing, and makes no directory where there was none:
  // where there is none yet, the whole text is checked before it is made.
  if (!isDirectory(uploadDir) && !Base64Pieces(json::piecesOf(*base64, lifted)).rest()) {
    return std::nullopt;
  }
  if (!makeDirectories(uploadDir)) return std::nullopt;

  const std::string path = cleanPath(uploadDir + "/" + stored);
  // "file-/" is written as "file-"; "." and ".." name the directory and its parent, which
  // writeFileInDir refuses.
  std::string leaf = stored;
  if (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  Base64Pieces bytes(json::piecesOf(*base64, lifted));
  if (!writeFileInDir(uploadDir, leaf, [&bytes] { return bytes.next(); })) return std::nullopt;

  const auto size = static_cast<int64_t>(bytes.size());
  log::info("uploaded file saved", {{"path", path}, {"size", size}});
  return Json{{"type", "file"}, {"file_name", stored}, {"file_path", path}, {"size", size}};
}

RawJson extractUploadFiles(const RawJson& params, const std::string& uploadDir) {
  auto parsed = readParams(params);
  if (!parsed || !(parsed->tree.is_object() || parsed->tree.is_null())) return params;
  if (parsed->tree.is_null()) return params;
  json::LiftedValue root = std::move(*parsed);
  const json::LiftedStrings* lifted = root.lifted.get();

  std::vector<Json> fileParts = saveAttachments(root.tree, uploadDir, lifted);
  saveInlineParts(root.tree, uploadDir, lifted);
  if (!fileParts.empty()) rebuildMessage(root.tree, std::move(fileParts));
  // A part that was not saved keeps its text, written back from where it lies.
  return RawJson::of(root);
}

}  // namespace orvane
