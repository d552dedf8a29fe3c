#include "files/dir_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/unique_fd.h"

namespace orvane {
namespace {

std::string temporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".upload-";
  uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xf];
  return name + ".tmp";
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Refuses a name that another user could have turned into a link or a directory.
Status checkTarget(int dirFd, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Error::fromErrno("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) return Error("write " + path + ": refusing to replace a symbolic link");
  if (S_ISDIR(st.st_mode)) return Error::fromErrno("write", path, EISDIR);
  return {};
}

}  // namespace

Status makeDirectories(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::fromErrno("mkdir", prefix, errno);
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::fromErrno("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return Error::fromErrno("mkdir", path, ENOTDIR);
  return {};
}

Status writeFileInDir(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::string path = dir + "/" + name;
  // A NUL byte would end the name early at the system call: the file would be saved, but under
  // a shorter name than the one reported.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Error::fromErrno("write", path, EINVAL);
  }
  // O_NOFOLLOW on the directory: a link planted in place of it would send the file elsewhere.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirFd.get() < 0) return Error::fromErrno("open", dir, errno);
  if (Status target = checkTarget(dirFd.get(), name, path); !target) return target;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temporaryName();
    fd = ::openat(dirFd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST) return Error::fromErrno("open", dir + "/" + temp, errno);
  }
  if (fd < 0) return Error::fromErrno("open", dir + "/" + temp, EEXIST);
  UniqueFd file(fd);

  Status written = writeAll(file.get(), bytes, path);
  if (written && file.close() != 0) written = Error::fromErrno("close", path, errno);
  // rename replaces whatever sits at the name without following it, so a link planted after
  // the check above is replaced, never written through.
  if (written && ::renameat(dirFd.get(), temp.c_str(), dirFd.get(), name.c_str()) != 0) {
    written = Error::fromErrno("rename", path, errno);
  }
  if (!written) ::unlinkat(dirFd.get(), temp.c_str(), 0);
  return written;
}

}  // namespace orvane
