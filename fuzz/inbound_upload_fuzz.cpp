// The params of a request from the cloud host with files inline in base64, as
// extractUploadFiles rewrites them before the bus sees them. The rewrite is checked against
// a model of its rules (which file objects are saved, where their parts go, how the message
// is rebuilt), and the upload directory (a scratch one, emptied after every input) against
// what the parts say: each saved file lies directly in it with the bytes it was sent, and
// nothing else is left there. Read again as a large message's params are, their files' texts
// left where they lie, they are rewritten and saved the same.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/json_text.h"
#include "common/json/lifted_json.h"
#include "common/json/raw_json.h"
#include "common/log/logger.h"
#include "common/text/base64.h"
#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "files/inbound_upload.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

namespace {

using Json = nlohmann::json;

// A name given by nobody is "upload-" and the time in nanoseconds; the model cannot know the
// time, so both sides write such names as this one.
constexpr std::string_view kTimedName = "upload-<nanoseconds>";

const std::string& uploadDir() {
  static const std::string dir = orvane::fuzz::makeScratchDir("inbound-upload") + "/uploads";
  return dir;
}

std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

struct Save {
  std::string path;  // empty for a timed name
  std::string bytes;
};

// What saving one file object should give: its part, or nothing.
std::optional<Json> expectedPart(const Json& object, std::vector<Save>& saves) {
  const auto base64 = nonEmptyText(object, "base64");
  if (!base64) return std::nullopt;
  auto bytes = orvane::decodeBase64(*base64);
  if (!bytes) return std::nullopt;
  const auto wanted = nonEmptyText(object, "file_name");
  const std::string stored = wanted ? orvane::storedUploadName(*wanted) : std::string(kTimedName);
  std::string leaf = stored;
  if (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  // Names the file system refuses: the directory itself, its parent, a name too long.
  if (leaf == "." || leaf == ".." || leaf.size() > NAME_MAX) return std::nullopt;
  // A NUL byte would end the name early and save the file under another one.
  if (leaf.find('\0') != std::string::npos) return std::nullopt;
  const std::string path = orvane::cleanPath(uploadDir() + "/" + stored);
  saves.push_back({wanted ? path : std::string(), *bytes});
  return Json{{"type", "file"},
              {"file_name", stored},
              {"file_path", path},
              {"size", static_cast<int64_t>(bytes->size())}};
}

Json* partsOf(Json& message) {
  if (!message.is_object()) return nullptr;
  auto content = message.find("content");
  if (content == message.end() || !content->is_object()) return nullptr;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return nullptr;
  return &*parts;
}

// The rewrite as its rules state it.
Json expectedParams(Json root, std::vector<Save>& saves) {
  std::vector<Json> fileParts;
  if (auto it = root.find("attachments"); it != root.end() && it->is_array()) {
    for (const Json& element : *it) {
      if (!element.is_object()) continue;
      if (auto part = expectedPart(element, saves)) fileParts.push_back(std::move(*part));
    }
    root.erase("attachments");
  }
  if (auto message = root.find("message"); message != root.end()) {
    if (Json* parts = partsOf(*message)) {
      for (Json& element : *parts) {
        if (!element.is_object() || !element.contains("base64")) continue;
        if (auto part = expectedPart(element, saves)) element = std::move(*part);
      }
    }
  }
  if (fileParts.empty()) return root;

  Json newParts = Json::array();
  if (auto message = root.find("message"); message != root.end()) {
    if (message->is_string() &&
        !orvane::trimSpace(message->get_ref<const std::string&>()).empty()) {
      newParts.push_back({{"type", "text"}, {"text", *message}, {"format", "plain"}});
    } else if (Json* parts = partsOf(*message)) {
      for (const Json& element : *parts) {
        if (element.is_object()) newParts.push_back(element);
      }
    }
  }
  for (Json& part : fileParts) newParts.push_back(std::move(part));
  root["message"] = {{"content", {{"parts", std::move(newParts)}}}};
  return root;
}

bool isTimedName(const std::string& name) {
  constexpr std::string_view kPrefix = "upload-";
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

// Writes every timed name as kTimedName, in file parts anywhere in the tree.
void hideTimedNames(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) hideTimedNames(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) hideTimedNames(member);
  auto name = value.find("file_name");
  auto path = value.find("file_path");
  if (name == value.end() || path == value.end() || !name->is_string()) return;
  const std::string& text = name->get_ref<const std::string&>();
  if (isTimedName(text) && *path == uploadDir() + "/" + text) {
    *path = orvane::cleanPath(uploadDir() + "/" + std::string(kTimedName));
    *name = kTimedName;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each named file holds what was saved under its name last; then every entry goes.
void checkAndEmptyUploadDir(const std::vector<Save>& saves) {
  std::map<std::string, std::string> expected;
  size_t timed = 0;
  for (const Save& save : saves) {
    if (save.path.empty()) {
      ++timed;
    } else {
      expected[save.path] = save.bytes;
    }
  }
  DIR* dir = ::opendir(uploadDir().c_str());
  if (dir == nullptr) {
    FUZZ_CHECK(saves.empty());
    return;
  }
  std::set<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    found.insert(uploadDir() + "/" + name);
  }
  ::closedir(dir);
  for (const auto& [path, bytes] : expected) {
    FUZZ_CHECK(found.count(path) == 1);
    struct stat st {};
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    FUZZ_CHECK(readFile(path) == bytes);
  }
  // Timed names may meet in the same nanosecond; nothing else may be there.
  FUZZ_CHECK(found.size() >= expected.size() && found.size() <= expected.size() + timed);
  for (const std::string& path : found) FUZZ_CHECK(::unlink(path.c_str()) == 0);
}

// The same params read as a large message's are, with every "base64" text of a byte or more
// left where it lies: the rewrite of their tree, byte for byte (names made from the clock
// aside), and the same files.
void checkLiftedRewrite(const orvane::RawJson& params, const Json& root, const std::string& out,
                        const std::vector<Save>& saves) {
  const std::string& text = params.text();
  auto span = orvane::json::scanValue(text);
  FUZZ_CHECK(span);
  auto lifted = orvane::json::parseLifted(text, *span, nullptr, {"base64", 2});
  FUZZ_CHECK(lifted);
  const orvane::RawJson again =
      orvane::extractUploadFiles(orvane::RawJson::lifted(std::move(*lifted)), uploadDir());
  // Lifted params come only from a tree, which writes what is not an object as it reads it.
  const std::string expected = root.is_object() ? out : orvane::json::dump(root);
  const bool timed =
      std::any_of(saves.begin(), saves.end(), [](const Save& save) { return save.path.empty(); });
  if (!timed) {
    FUZZ_CHECK(again.text() == expected);
  } else {
    auto written = again.parse();
    auto before = orvane::json::parse(expected);
    FUZZ_CHECK(written && before);
    hideTimedNames(*written);
    hideTimedNames(*before);
    FUZZ_CHECK(*written == *before);
  }
  checkAndEmptyUploadDir(saves);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvane::log::setSink([](std::string_view) {});
  (void)uploadDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The params as the read loop keeps them: one JSON value, compacted.
  auto params = orvane::RawJson::fromText(input);
  if (!params) return 0;
  const orvane::RawJson out = orvane::extractUploadFiles(*params, uploadDir());

  auto root = params->parse();
  std::vector<Save> saves;
  if (!root || !root->is_object()) {
    FUZZ_CHECK(out.text() == params->text());
  } else {
    auto written = out.parse();
    FUZZ_CHECK(written);
    FUZZ_CHECK(out.text() == orvane::json::dump(*written));
    Json expected = expectedParams(*root, saves);
    hideTimedNames(expected);
    hideTimedNames(*written);
    FUZZ_CHECK(*written == expected);
  }
  checkAndEmptyUploadDir(saves);
  if (root) checkLiftedRewrite(*params, *root, out.text(), saves);
  return 0;
}
