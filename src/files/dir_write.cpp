#include "files/dir_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/safe_file.h"

namespace orvane {
namespace {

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

Status writeFileInDir(const std::string& dir, const std::string& name, const BytePieces& pieces) {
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

  return writeViaTempAndRename(dirFd.get(), dir, name, pieces, ".upload-");
}

Status writeFileInDir(const std::string& dir, const std::string& name, std::string_view bytes) {
  return writeFileInDir(dir, name, onePiece(bytes));
}

}  // namespace orvane
