#include "kb/download_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace orvane {
namespace {

class OutsideRootCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "download dir"; }
  std::string message(int) const override { return "outside the download root"; }
};

const std::error_category& outsideRootCategory() {
  static const OutsideRootCategory category;
  return category;
}

Error outsideRoot(std::string_view path) {
  return Error(std::string(path) + " leads outside " + std::string(kDownloadRoot),
               std::error_code(1, outsideRootCategory()));
}

// Where an open descriptor really is, as the kernel resolved it.
Result<std::string> realPathOf(int fd, std::string_view shownPath) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return Error::fromErrno("resolve", shownPath, errno);
  if (static_cast<size_t>(n) == sizeof buf)
    return Error::fromErrno("resolve", shownPath, ENAMETOOLONG);
  return std::string(buf, static_cast<size_t>(n));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` below `parent`, creating it when nothing is there. A link is followed here;
// where it led is checked by the caller.
Result<DownloadDir> openOrCreate(int parent, const std::string& name,
                                 const std::string& shownPath) {
  if (name.find('\0') != std::string::npos) return Error::fromErrno("mkdir", shownPath, EINVAL);
  int fd = ::openat(parent, name.c_str(), kDirFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::fromErrno("mkdir", shownPath, errno);
    }
    fd = ::openat(parent, name.c_str(), kDirFlags);
  }
  if (fd < 0) return Error::fromErrno("mkdir", shownPath, errno);
  return DownloadDir(fd);
}

}  // namespace

DownloadDir& DownloadDir::operator=(DownloadDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    realPath_ = std::move(other.realPath_);
  }
  return *this;
}

DownloadDir::~DownloadDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool isOutsideRoot(const Error& error) {
  return error.code().category() == outsideRootCategory();
}

Result<DownloadDir> openDownloadDir(std::string_view cleanDir) {
  const std::string root(kDownloadRoot);
  if (cleanDir.size() <= root.size() + 1 || cleanDir.substr(0, root.size() + 1) != root + "/") {
    return outsideRoot(cleanDir);
  }
  const int rootFd = ::open(root.c_str(), kDirFlags);
  if (rootFd < 0) return Error::fromErrno("mkdir", root, errno);
  DownloadDir current(rootFd);
  auto rootReal = realPathOf(current.fd(), root);
  if (!rootReal) return Error::wrap("mkdir", rootReal.error());
  const std::string below = *rootReal == "/" ? "/" : *rootReal + "/";

  std::string shown = root;
  size_t pos = root.size() + 1;
  while (pos < cleanDir.size()) {
    size_t end = cleanDir.find('/', pos);
    if (end == std::string_view::npos) end = cleanDir.size();
    const std::string name(cleanDir.substr(pos, end - pos));
    pos = end + 1;
    shown += "/" + name;

    auto next = openOrCreate(current.fd(), name, shown);
    if (!next) return next.error();
    auto real = realPathOf(next->fd(), shown);
    if (!real) return Error::wrap("mkdir", real.error());
    if (real->size() <= below.size() || real->compare(0, below.size(), below) != 0) {
      return outsideRoot(shown);
    }
    current = DownloadDir(next->release(), std::move(*real));
  }
  return current;
}

}  // namespace orvane
