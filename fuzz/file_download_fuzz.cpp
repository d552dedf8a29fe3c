// A "file.download" request from the cloud host, against a small real tree under /tmp (one of
// the allowed roots) that holds links leading inside it, to the home directory (another root)
// and out of every root. Whatever the path, an accepted one names a regular file that is no
// link and, with every link resolved, lies under an allowed root; the reply carries exactly
// that file's bytes. A refusal says why in one of the known texts.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json/json_object.h"
#include "common/json/raw_json.h"
#include "common/text/base64.h"
#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "files/file_download_reply.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

namespace {

using Json = nlohmann::json;

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void link(const std::string& target, const std::string& path) {
  FUZZ_CHECK(::symlink(target.c_str(), path.c_str()) == 0);
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string& treeDir() {
  static std::string dir;
  return dir;
}

// tree/ (the working directory while a request is checked) under /tmp; home/ (HOME) and outside/
// away from /tmp.
void makeTree() {
  const std::string tree = orvane::fuzz::makeScratchDir("file-download", "/tmp");
  const std::string home = orvane::fuzz::makeScratchDir("file-download-home");
  const std::string outside = orvane::fuzz::makeScratchDir("file-download-outside");
  // The tree must lie under /tmp and the others away from every root for the links to mean
  // what their names say.
  FUZZ_CHECK(tree.starts_with("/tmp/") && !home.starts_with("/tmp/"));

  writeFile(tree + "/plain.txt", "plain");
  writeFile(tree + "/empty", "");
  FUZZ_CHECK(::mkdir((tree + "/sub").c_str(), 0755) == 0);
  writeFile(tree + "/sub/inner.txt", "inner");
  FUZZ_CHECK(::mkfifo((tree + "/fifo").c_str(), 0644) == 0);
  link("plain.txt", tree + "/link-in");
  link("sub", tree + "/dir-in");
  link(home, tree + "/dir-home");
  link(outside + "/secret.txt", tree + "/link-out");
  link(outside, tree + "/dir-out");
  link("/etc", tree + "/dir-etc");

  writeFile(home + "/home.txt", "home");
  link(tree, home + "/back");
  link(outside, home + "/out");

  writeFile(outside + "/secret.txt", "secret");
  link(tree + "/plain.txt", outside + "/in");

  ::setenv("HOME", home.c_str(), 1);
  treeDir() = tree;
}

bool isAtOrBelow(const std::string& path, const std::string& root) {
  return !root.empty() && (path == root || (path.starts_with(root) && path.size() > root.size() &&
                                            path[root.size()] == '/'));
}

bool resolvesUnderAllowedRoot(const std::string& resolved) {
  for (const char* root : {"/tmp", "/var/lib/orvane", "/app"}) {
    if (isAtOrBelow(resolved, realPath(root))) return true;
  }
  return isAtOrBelow(resolved, realPath(std::getenv("HOME")));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the checks were given, trimmed (Unicode's white space included) and made absolute as
// the connector does.
std::string cleanedRequest(std::string_view requested) {
  requested = orvane::trimSpace(requested);
  std::string absolute(requested);
  if (!requested.starts_with('/')) {
    char cwd[PATH_MAX];
    FUZZ_CHECK(::getcwd(cwd, sizeof cwd) != nullptr);
    absolute = std::string(cwd) + "/" + absolute;
  }
  return orvane::cleanPath(absolute);
}

void checkAccepted(const std::string& requested, const Json& result) {
  const std::string cleaned = cleanedRequest(requested);
  struct stat st {};
  FUZZ_CHECK(::lstat(cleaned.c_str(), &st) == 0);
  FUZZ_CHECK(S_ISREG(st.st_mode));
  const std::string resolved = realPath(cleaned);
  FUZZ_CHECK(resolvesUnderAllowedRoot(resolved));

  FUZZ_CHECK(result.at("file_name") == orvane::lastPathElement(requested));
  auto bytes = orvane::decodeBase64(result.at("base64").get<std::string>());
  FUZZ_CHECK(bytes);
  FUZZ_CHECK(result.at("size") == bytes->size());
  FUZZ_CHECK(*bytes == readFile(resolved));
  FUZZ_CHECK(*bytes != "secret");
}

void checkRefusal(const std::string& message) {
  static constexpr std::string_view kWhole[] = {"file_path required", "invalid file_path",
                                                "file not in allowed dirs", "symlink not allowed",
                                                "not a regular file"};
  for (std::string_view whole : kWhole) {
    if (message == whole) return;
  }
  // A system error names the operation and the path.
  FUZZ_CHECK(message.starts_with("lstat /") || message.starts_with("realpath /") ||
             message.starts_with("open /") || message.starts_with("read /") ||
             message.starts_with("fstat /"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeTree();
  return 0;
}

// An input that starts with '{' is the request's params as they came; any other is the
// path alone, sent as the "file_path" text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  orvane::RawJson params;
  if (input.starts_with('{')) {
    auto raw = orvane::RawJson::fromText(input);
    if (!raw) return 0;
    params = std::move(*raw);
  } else {
    params = orvane::RawJson::of(Json{{"file_path", std::string(input)}});
  }
  // Relative paths are taken from the tree; libFuzzer's own paths between runs from where it
  // was started.
  char started[PATH_MAX];
  FUZZ_CHECK(::getcwd(started, sizeof started) != nullptr);
  FUZZ_CHECK(::chdir(treeDir().c_str()) == 0);
  const std::string requested = orvane::requestedFilePath(params);
  const orvane::FileDownloadReply reply = orvane::fileDownloadReply("r1", params);

  auto message = Json::parse(reply.text);
  FUZZ_CHECK(message.at("kind") == "response");
  FUZZ_CHECK(message.at("request_id") == "r1");
  FUZZ_CHECK(message.at("status") == (reply.ok ? "ok" : "error"));
  if (reply.ok) {
    checkAccepted(requested, message.at("result"));
  } else {
    checkRefusal(message.at("error").at("message").get<std::string>());
  }
  FUZZ_CHECK(::chdir(started) == 0);
  return 0;
}
