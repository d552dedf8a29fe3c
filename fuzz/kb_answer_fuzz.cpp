// A knowledge-base answer from the cloud host and the agent's arguments, as a tool call ends:
// the "response" message turned into the tool result (pass-through, wrapped success or
// failure), the RESPONSE frame that carries it to the bus, and for a download the decisions
// of the download step (which results pass unchanged, which fail and with what text, which
// directory and name the file gets) and the file it writes.
//
// The input is the arguments' JSON value followed by the response message's. The download
// directory must lie below /tmp, which is shared: an accepted "dir" is moved into a scratch
// directory of this target's own below /tmp (which holds links out of it and a file that
// takes a name), where the file must land; a refused one is passed as it came. Read again as
// a large message's response is, its base64 texts left where they lie, the answer gives the
// same result, frame, download and file.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bus/envelope.h"
#include "bus/frame.h"
#include "common/json/json_members.h"
#include "common/json/json_text.h"
#include "common/json/lifted_json.h"
#include "common/json/raw_json.h"
#include "common/text/base64.h"
#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "fuzz_check.h"
#include "kb/kb_call_result.h"
#include "kb/kb_download.h"
#include "scratch_dir.h"
#include "support/first_json_value.h"

namespace {

using Json = nlohmann::json;

constexpr int64_t kNow = 1700000000;
constexpr std::string_view kTaken = "taken.pdf";
constexpr std::string_view kTakenBytes = "was here first";

const std::string& scratch() {
  static const std::string dir = orvane::fuzz::makeScratchDir("kb-answer", "/tmp");
  return dir;
}

// A file in "sub" whose name a download may ask for, and a link to it.
std::string takenPath() {
  return scratch() + "/sub/" + std::string(kTaken);
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scratch directory's starting state: a taken name, links out of /tmp and back to it.
void resetScratch() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  const std::string dir = scratch();
  FUZZ_CHECK(::mkdir((dir + "/sub").c_str(), 0755) == 0);
  std::ofstream(takenPath(), std::ios::binary) << kTakenBytes;
  FUZZ_CHECK(::symlink(kTaken.data(), (dir + "/sub/link.pdf").c_str()) == 0);
  FUZZ_CHECK(::symlink("/", (dir + "/to-root").c_str()) == 0);
  FUZZ_CHECK(::symlink("/tmp", (dir + "/to-tmp").c_str()) == 0);
  FUZZ_CHECK(::symlink("sub", (dir + "/to-sub").c_str()) == 0);
}

using orvane::json::textMember;

// The tool result a "response" message stands for.
void checkToolResult(const Json& response, const Json& result) {
  FUZZ_CHECK(result.is_object());
  const Json* status =
      response.is_object() && response.contains("status") ? &response["status"] : nullptr;
  if (status != nullptr && *status == "ok") {
    auto it = response.find("result");
    if (it != response.end() && it->is_object()) {
      FUZZ_CHECK(result == *it);
    } else {
      FUZZ_CHECK(result == orvane::wrappedSuccess(it != response.end() ? *it : Json()));
    }
    return;
  }
  std::string error = "unknown error";
  if (auto it = response.find("error");
      response.is_object() && it != response.end() && it->is_object()) {
    error = textMember(*it, "message");
  }
  FUZZ_CHECK(result == orvane::toolFailure(error));
}

// The answer goes to the bus whole, or as a short failure when too large for a frame.
void checkBusResponse(const Json& result) {
  const orvane::Envelope response = orvane::toolResponse("7", result);
  auto frame = orvane::encodeFrame(response);
  FUZZ_CHECK(frame);
  auto back = orvane::decodeEnvelope(std::string_view(*frame).substr(4));
  FUZZ_CHECK(back);
  FUZZ_CHECK(*back == response);
  auto carried = back->Result.parse();
  FUZZ_CHECK(carried);
  FUZZ_CHECK(*carried == result);
}

bool isDownloadPayload(const Json& result) {
  if (!result.is_object() || result.value("success", Json()) != true) return false;
  auto data = result.find("data");
  return data != result.end() && data->is_object() && !textMember(*data, "base64").empty() &&
         !textMember(*data, "file_name").empty();
}

// "dir" as the download step decides on it: nothing (the default), refused, or accepted.
struct DirChoice {
  enum { none, refused, accepted } kind = none;
  std::string dir;  // accepted: the directory moved into the scratch one
};

DirChoice chooseDir(const std::optional<Json>& args) {
  if (!args || !args->is_object()) return {};
  const std::string dir(orvane::trimSpace(textMember(*args, "dir")));
  if (dir.empty()) return {};
  const std::string clean = orvane::cleanPath(dir);
  if (!dir.starts_with("/tmp/") || !clean.starts_with("/tmp/")) return {DirChoice::refused, {}};
  return {DirChoice::accepted, scratch() + clean.substr(4)};
}

std::string baseName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

void checkSaved(const Json& payload, const std::string& dir, const Json& saved) {
  const Json& data = saved.at("data");
  const std::string path = data.at("path");
  const std::string sent = textMember(payload, "file_name");
  std::string name = baseName(sent);
  if (name.empty()) name = "download_" + std::to_string(kNow);
  FUZZ_CHECK(data.at("file_name") == name);
  FUZZ_CHECK(path == orvane::joinPath(dir, name) ||
             path == orvane::joinPath(dir, std::to_string(kNow) + "_" + name));

  // Written where it says, below the scratch directory, never through a link.
  struct stat st {};
  FUZZ_CHECK(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  const std::string resolved = realPath(path);
  FUZZ_CHECK(resolved.starts_with(realPath(scratch()) + "/"));
  auto bytes = orvane::decodeBase64(textMember(payload, "base64"));
  FUZZ_CHECK(bytes);
  FUZZ_CHECK(readFile(resolved) == *bytes);
  FUZZ_CHECK(saved.at("output").get<std::string>().find(
                 path + " (" + std::to_string(bytes->size()) + " bytes)") != std::string::npos);
}

// The download step, its directory moved into the scratch one; `lifted` holds the texts of a
// result read as a large message's is.
struct Download {
  DirChoice choice;
  std::optional<std::string> recorded;  // what was handed to the cleanup
  Json saved;
};

Download download(const Json& result, const std::optional<Json>& args,
                  const orvane::json::LiftedStrings* lifted = nullptr) {
  Download run;
  run.choice = isDownloadPayload(result) ? chooseDir(args) : DirChoice{};
  std::optional<Json> passedArgs = args;
  if (run.choice.kind == DirChoice::accepted) (*passedArgs)["dir"] = run.choice.dir;
  orvane::DownloadPlace place;
  place.defaultDir = scratch() + "/kb_downloads";
  place.recordSaved = [&run](const std::string& path, const orvane::FileStamp&) {
    run.recorded = path;
  };
  place.clockSeconds = [] { return kNow; };
  run.saved = orvane::saveDownloadedFile(result, passedArgs, place, lifted);
  return run;
}

// True when the step may have touched the disk (it makes directories even where it fails).
bool checkDownload(const Json& result, const std::optional<Json>& args, Json& savedOut) {
  const bool payload = isDownloadPayload(result);
  const Download run = download(result, args);
  const DirChoice& choice = run.choice;
  const std::optional<std::string>& recorded = run.recorded;
  const Json& saved = run.saved;
  savedOut = saved;

  FUZZ_CHECK(saved.is_object());
  if (!payload) {
    const bool looksLikeOne = result.value("success", Json()) == true && result.contains("data") &&
                              result["data"].is_object();
    FUZZ_CHECK(saved == (looksLikeOne ? orvane::toolFailure("missing base64/file_name in response")
                                      : result));
    FUZZ_CHECK(!recorded);
    return false;
  }
  // Nothing is written through the link to the taken name or over the file itself.
  FUZZ_CHECK(readFile(takenPath()) == kTakenBytes);
  if (choice.kind == DirChoice::refused) {
    FUZZ_CHECK(saved == orvane::toolFailure("dir must start with /tmp/"));
    FUZZ_CHECK(!recorded);
    return false;
  }
  const std::string dir = choice.kind == DirChoice::accepted
                              ? std::string(orvane::trimSpace(choice.dir))
                              : scratch() + "/kb_downloads";
  if (saved.value("success", Json()) == true) {
    checkSaved(result["data"], dir, saved);
    // Only a file saved where the agent said is handed to the cleanup, where it really is.
    const std::string path = saved["data"]["path"];
    FUZZ_CHECK(recorded ==
               (choice.kind == DirChoice::accepted ? std::optional(realPath(path)) : std::nullopt));
    return true;
  }
  FUZZ_CHECK(!recorded);
  const std::string error = saved.at("error");
  FUZZ_CHECK(error == "dir must start with /tmp/" || error.starts_with("mkdir: ") ||
             error.starts_with("base64 decode: ") || error.starts_with("write file: "));
  if (error.starts_with("base64 decode: ")) {
    FUZZ_CHECK(!orvane::decodeBase64(textMember(result["data"], "base64")));
  }
  return true;
}

// The response read as a large message's is, every "base64" text of a byte or more left
// where it lies: the same tool result, RESPONSE frame and download, byte for byte, and the
// same file.
void checkLiftedAnswer(std::string_view response, const std::optional<Json>& args,
                       const Json& result, const Json& saved) {
  auto span = orvane::json::scanValue(response);
  FUZZ_CHECK(span);
  auto lifted = orvane::json::parseLifted(response, *span, nullptr, {"base64", 2});
  FUZZ_CHECK(lifted);
  const orvane::json::LiftedValue liftedResult{orvane::toolResultFromResponse(lifted->tree),
                                               lifted->lifted};
  FUZZ_CHECK(liftedResult.dump() == orvane::json::dump(result));
  FUZZ_CHECK(orvane::toolResponse("7", orvane::RawJson::of(liftedResult)) ==
             orvane::toolResponse("7", result));
  const Download run = download(liftedResult.tree, args, liftedResult.lifted.get());
  FUZZ_CHECK((orvane::json::LiftedValue{run.saved, liftedResult.lifted}.dump()) ==
             orvane::json::dump(saved));
  if (saved.value("success", Json()) == true && isDownloadPayload(result)) {
    auto bytes = orvane::decodeBase64(textMember(result["data"], "base64"));
    FUZZ_CHECK(bytes && readFile(saved["data"]["path"]) == *bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Downloads go below /tmp only, so the scratch directory must be there.
  FUZZ_CHECK(scratch().starts_with("/tmp/"));
  resetScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // One value alone is the response, to a call without arguments.
  std::optional<Json> args;
  std::string_view rest = input;
  auto span = orvane::json::scanValue(input);
  if (span && input.find_first_not_of(" \t\r\n", span->end) != std::string_view::npos) {
    auto value = orvane::json::parseFirstValue(input);
    if (!value) return 0;
    args = std::move(*value);
    rest = input.substr(span->end);
  }
  auto response = orvane::json::parse(rest);
  if (!response) return 0;

  const Json result = orvane::toolResultFromResponse(*response);
  checkToolResult(*response, result);
  checkBusResponse(result);
  Json saved;
  const bool touched = checkDownload(result, args, saved);
  if (touched) resetScratch();
  checkLiftedAnswer(rest, args, result, saved);
  if (touched) resetScratch();
  return 0;
}
