/*
 * Walks from the open root directory down to the target, opening or creating one element at a time
 * relative to its parent's descriptor. After each element the resolved path of the new descriptor
 * is compared with that of the root, and the walk ends with a recognisable error when it lies
 * elsewhere. The last path checked is returned together with the descriptor.
 */
#include "kb/download_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/safe_file.h"

namespace orvane {
namespace {

class OutsideRootCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "download dir"; }
  std::string message(int) const override { return "outside the download root"; }
};

// Error categories are compared by address, so one shared object is what lets `isOutsideRoot`
// recognise the error.
const std::error_category& outsideRootCategory() {
  static const OutsideRootCategory category;
  return category;
}

Error outsideRoot(std::string_view path) {
  return Error(std::string(path) + " leads outside " + std::string(kDownloadRoot),
               std::error_code(1, outsideRootCategory()));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` below `parent`, creating it when nothing is there. A link is followed here;
// where it led is checked by the caller.
Result<UniqueFd> openOrCreate(int parent, const std::string& name, const std::string& shownPath) {
  // `c_str()` would end at the zero byte and open a different, shorter name.
  if (name.find('\0') != std::string::npos) return Error::fromErrno("mkdir", shownPath, EINVAL);
  UniqueFd fd(::openat(parent, name.c_str(), kDirFlags));
  if (!fd.ok() && errno == ENOENT) {
    // EEXIST means something appeared at the name since the open failed, or a link there points to
    // nothing. The second open tells them apart: it succeeds only on a directory.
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
  // "/tmp/a" passes; "/tmp", "/tmp/" and "/tmpx/a" do not.
  if (cleanDir.size() <= root.size() + 1 || cleanDir.substr(0, root.size() + 1) != root + "/") {
    return outsideRoot(cleanDir);
  }
  UniqueFd rootFd(::open(root.c_str(), kDirFlags));
  if (!rootFd.ok()) return Error::fromErrno("mkdir", root, errno);
  auto rootReal = realPathOf(rootFd.get(), root);
  if (!rootReal) return Error::wrap("mkdir", rootReal.error());
  // The trailing slash keeps a sibling from matching: if the root resolves to "/data/tmp",
  // "/data/tmp2" is rejected.
  const std::string below = *rootReal == "/" ? "/" : *rootReal + "/";

  std::string realPath;
  const auto step = [&](int parent, const std::string& name,
                        std::string_view walked) -> Result<UniqueFd> {
    const std::string shown = root + "/" + std::string(walked);
    auto next = openOrCreate(parent, name, shown);
    if (!next) return next.error();
    auto real = realPathOf(next->get(), shown);
    if (!real) return Error::wrap("mkdir", real.error());
    if (real->size() <= below.size() || real->compare(0, below.size(), below) != 0) {
      return outsideRoot(shown);
    }
    // Overwritten at each element, so the path of the last one stays.
    realPath = std::move(*real);
    return next;
  };
  auto dir = openEachElement(std::move(rootFd), cleanDir.substr(root.size() + 1), step);
  if (!dir) return dir.error();
  return DownloadDir{std::move(*dir), std::move(realPath)};
}

}  // namespace orvane
