#include "kb/kb_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "common/error.h"
#include "common/files/safe_file.h"
#include "common/json/json_members.h"
#include "common/text/base64_pieces.h"
#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "kb/kb_call_result.h"

namespace orvane {

namespace {

class OutsideRootCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "download dir"; }
  std::string message(int) const override { return "outside the download root"; }
};

// Error categories are compared by address, so isOutsideRoot depends on this being the one
// instance in use.
const std::error_category& outsideRootCategory() {
  static const OutsideRootCategory category;
  return category;
}

Error outsideRoot(std::string_view path) {
  // The value only has to differ from zero, which in an error_code means no error.
  return Error(std::string(path) + " leads outside " + std::string(kDownloadRoot),
               std::error_code(1, outsideRootCategory()));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` below `parent`, creating it when nothing is there. A link is followed here;
// where it led is checked by the caller.
Result<UniqueFd> openOrCreate(int parent, const std::string& name, const std::string& shownPath) {
  // c_str() would end at an embedded NUL, and a shorter name than the one asked for would be
  // opened.
  if (name.find('\0') != std::string::npos) return Error::fromErrno("mkdir", shownPath, EINVAL);
  UniqueFd fd(::openat(parent, name.c_str(), kDirFlags));
  if (!fd.ok() && errno == ENOENT) {
    // EEXIST means that something appeared at the name since the open above; the second open then
    // decides whether it is a directory.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::fromErrno("mkdir", shownPath, errno);
    }
    fd.reset(::openat(parent, name.c_str(), kDirFlags));
  }
  if (!fd.ok()) return Error::fromErrno("mkdir", shownPath, errno);
  return fd;
}

}  // namespace

bool isOutsideRoot(const Error& error) {
  return error.code().category() == outsideRootCategory();
}

Result<DownloadDir> openDownloadDir(std::string_view cleanDir) {
  const std::string root(kDownloadRoot);
  // With "/tmp" as root the path needs at least six characters and must start with "/tmp/". So
  // "/tmp" and "/tmp/" are turned away, and the part handed to the walk below is never empty.
  if (cleanDir.size() <= root.size() + 1 || cleanDir.substr(0, root.size() + 1) != root + "/") {
    return outsideRoot(cleanDir);
  }
  UniqueFd rootFd(::open(root.c_str(), kDirFlags));
  if (!rootFd.ok()) return Error::fromErrno("mkdir", root, errno);
  // The root may itself be a link. If "/tmp" leads to "/private/tmp", `below` becomes
  // "/private/tmp/", and the elements are compared with that rather than with the literal root.
  auto rootReal = realPathOf(rootFd.get(), root);
  if (!rootReal) return Error::wrap("mkdir", rootReal.error());
  // A root that resolves to "/" gets no second slash, as no resolved path would start with "//".
  const std::string below = *rootReal == "/" ? "/" : *rootReal + "/";

  // Overwritten by each step that succeeds, so after the walk it holds the path of the last
  // directory opened.
  std::string realPath;
  const auto step = [&](int parent, const std::string& name,
                        std::string_view walked) -> Result<UniqueFd> {
    const std::string shown = root + "/" + std::string(walked);
    auto next = openOrCreate(parent, name, shown);
    if (!next) return next.error();
    auto real = realPathOf(next->get(), shown);
    if (!real) return Error::wrap("mkdir", real.error());
    // The slash at the end of `below` keeps "/tmpx" from matching "/tmp/". The size test also
    // refuses a link that leads back to the root itself.
    if (real->size() <= below.size() || real->compare(0, below.size(), below) != 0) {
      return outsideRoot(shown);
    }
    realPath = std::move(*real);
    return next;
  };
  auto dir = openEachElement(std::move(rootFd), cleanDir.substr(root.size() + 1), step);
  if (!dir) return dir.error();
  return DownloadDir{std::move(*dir), std::move(realPath)};
}

namespace {

struct Payload {
  std::string base64;
  std::string fileName;
  int64_t size = 0;
};

// The cloud host's size cut toward zero; a value beyond 64 bits is held at the nearest end.
int64_t sizeMember(const nlohmann::json& object) {
  const auto it = object.find("size");
  if (it == object.end()) return 0;
  // Must come before the integer test, which is true for unsigned values as well: get<int64_t>()
  // would turn 2^63 into a negative number.
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_number_float()) return 0;
  const double d = std::trunc(it->get<double>());
  // As a double this literal rounds up to 2^63, the first value the cast below could not hold,
  // hence ">=". Within the range, 12.9 becomes 12 and -12.9 becomes -12.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The part after the last '/' or '\', whichever comes later.
std::string baseName(const std::string& name) {
  // "a/b\c.pdf" gives "c.pdf"; "docs/" gives an empty name, which saveDownloadedFile replaces.
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The directory the agent named, trimmed; empty when it named none.
std::string requestedDir(const std::optional<nlohmann::json>& args) {
  if (!args || !args->is_object()) return {};
  return std::string(trimSpace(json::textMember(*args, "dir")));
}

// Below "/tmp" and nowhere else: "/tmp" itself, "/tmpx" or "/tmp/../etc" are refused.
bool isBelowDownloadRoot(const std::string& dir) {
  // The raw text is tested first, then the cleaned one: "/tmp/../etc" passes the first test but
  // cleans to "/etc" and fails the second. This looks at the text alone; links are resolved in
  // openDownloadDir.
  const std::string prefix = std::string(kDownloadRoot) + "/";
  if (dir.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string clean = cleanPath(dir);
  return clean.size() > prefix.size() && clean.compare(0, prefix.size(), prefix) == 0;
}

bool existsInDir(int dirFd, const std::string& name) {
  struct stat st;
  // Not following links makes a dangling link count as a taken name too.
  return name.find('\0') == std::string::npos &&
         ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Refuses what opening `name` in the directory to write it would refuse: a name that no
// program could open by its path, a link, anything but a regular file (a FIFO without
// blocking), a file we may not write. What is there is only looked at: the new file takes its
// place by a rename once whole.
Status checkTarget(int dirFd, const std::string& name, const std::string& shownPath) {
  if (name.find('\0') != std::string::npos) return Error::fromErrno("open", shownPath, EINVAL);
  // Written through the directory's descriptor, a file would be saved under a path that the
  // agent could not open.
  if (shownPath.size() >= PATH_MAX) return Error::fromErrno("open", shownPath, ENAMETOOLONG);
  UniqueFd existing(::openat(dirFd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!existing.ok()) {
    if (errno == ENOENT) return {};
    return Error::fromErrno("open", shownPath, errno);
  }
  struct stat st;
  if (::fstat(existing.get(), &st) != 0) return Error::fromErrno("open", shownPath, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + shownPath + ": not a regular file");
  return {};
}

// Writes the decoded bytes to `name` in the directory `shownDir` (its path as shown, cleaned)
// and gives back the file's stamp as the write left it.
Result<FileStamp> writeFileIn(int dirFd, const std::string& shownDir, const std::string& name,
                              Base64Pieces& bytes) {
  const std::string shownPath = joinPath(shownDir, name);
  if (Status target = checkTarget(dirFd, name, shownPath); !target) return target.error();
  struct stat st;
  Status saved = writeViaTempAndRename(
      dirFd, shownDir, name, [&bytes] { return bytes.next(); }, ".kb-download-", &st);
  if (!saved) return saved.error();
  return stampOf(st);
}

// `bytes` is the decoded length and appears in the text; "size" repeats what the cloud host
// reported, so the two can differ. "file_name" stays without the time that `path` may carry.
nlohmann::json savedDownload(const std::string& path, const std::string& fileName, size_t bytes,
                             int64_t reportedSize) {
  return {{"success", true},
          {"output", "已下载到 " + path + " (" + std::to_string(bytes) +
                         " bytes)。可用 pdftotext/pandoc/python 等工具处理该文件。"},
          {"data", {{"path", path}, {"file_name", fileName}, {"size", reportedSize}}}};
}

}  // namespace

nlohmann::json saveDownloadedFile(const std::optional<nlohmann::json>& result,
                                  const std::optional<nlohmann::json>& args,
                                  const DownloadPlace& place, const json::LiftedStrings* lifted) {
  if (!result || result->is_null()) return toolFailure("empty response");
  if (!result->is_object()) return *result;
  const auto success = result->find("success");
  if (success == result->end() || *success != true) return *result;
  const auto data = result->find("data");
  if (data == result->end() || !data->is_object()) return *result;

  const auto content = data->find("base64");
  std::string fileName = json::textMember(*data, "file_name");
  const int64_t reportedSize = sizeMember(*data);
  if (content == data->end() || !content->is_string() ||
      content->get_ref<const std::string&>().empty() || fileName.empty()) {
    return toolFailure("missing base64/file_name in response");
  }
  fileName = baseName(fileName);
  if (fileName.empty()) fileName = "download_" + std::to_string(place.clockSeconds());

  std::string dir = requestedDir(args);
  const bool agentsDir = !dir.empty();
  if (!agentsDir) {
    dir = place.defaultDir;  // managed whole from start-up on
  } else if (!isBelowDownloadRoot(dir)) {
    return toolFailure("dir must start with /tmp/");
  }

  auto opened = openDownloadDir(cleanPath(dir));
  if (!opened) {
    if (isOutsideRoot(opened.error())) return toolFailure("dir must start with /tmp/");
    return toolFailure("mkdir: " + opened.error().text());
  }

  // A name already taken, by anything at all (a link too), gets the time in front of it.
  std::string nameOnDisk = fileName;
  if (existsInDir(opened->fd.get(), nameOnDisk)) {
    nameOnDisk = std::to_string(place.clockSeconds()) + "_" + fileName;
  }
  const std::string path = joinPath(dir, nameOnDisk);

  Base64Pieces bytes(json::piecesOf(*content, lifted));
  auto written = writeFileIn(opened->fd.get(), cleanPath(dir), nameOnDisk, bytes);
  if (!written) {
    // The content is judged first, as when it was decoded whole before anything was written:
    // a text that does not decode fails as such, whatever stopped the write.
    if (Status decoded = bytes.rest(); !decoded) {
      return toolFailure("base64 decode: " + decoded.error().text());
    }
    return toolFailure("write file: " + written.error().text());
  }
  if (agentsDir && place.recordSaved) {
    place.recordSaved(opened->realPath + "/" + nameOnDisk, *written);
  }
  return savedDownload(path, fileName, bytes.size(), reportedSize);
}

}  // namespace orvane
