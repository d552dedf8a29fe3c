#include "files/safe_file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "common/text/path_text.h"
#include "common/text/space_text.h"
#include "files/allowed_dirs.h"

#include "common/files/file_io.h"
#include "common/files/safe_file.h"

namespace orvane {
namespace {

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Error("invalid file_path");
  return std::string(cwd) + "/" + std::string(path);
}

// The path with every link resolved, when that lies under an allowed directory.
Result<std::string> resolveAllowed(const std::string& path, std::string_view operation) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    return Error::fromErrno(operation, path, errno);
  }
  if (!isUnderResolvedAllowedDirs(buffer)) return Error("file not in allowed dirs");
  return std::string(buffer);
}

}  // namespace

Result<std::string> safeFilePath(std::string_view requested) {
  const std::string_view trimmed = trimSpace(requested);
  if (trimmed.empty()) return Error("file_path required");
  if (trimmed.find('\0') != std::string_view::npos) return Error("invalid file_path");
  auto absolute = absolutePath(trimmed);
  if (!absolute) return absolute.error();
  const std::string cleaned = cleanPath(*absolute);
  if (!isUnderAllowedDirs(cleaned)) return Error("file not in allowed dirs");

  struct stat st {};
  if (::lstat(cleaned.c_str(), &st) != 0) return Error::fromErrno("lstat", cleaned, errno);
  if (S_ISLNK(st.st_mode)) return Error("symlink not allowed");
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  // A link among the earlier elements (say /tmp/x -> /etc) would otherwise lead outside.
  auto resolved = resolveAllowed(cleaned, "realpath");
  if (!resolved) return resolved.error();
  return cleaned;
}

Result<UniqueFd> openAllowedFile(const std::string& path) {
  auto resolved = resolveAllowed(path, "open");
  if (!resolved) return resolved.error();
  // O_NONBLOCK: a named pipe swapped in must not hang the open; fstat refuses it next.
  auto opened = openNoFollow(*resolved, O_RDONLY | O_NONBLOCK);
  if (!opened) return Error::fromErrno("open", path, opened.error().code().value());
  UniqueFd fd = std::move(*opened);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::fromErrno("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  // Regular files ignore O_NONBLOCK, but clear it all the same before reading.
  ::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

Result<std::string> readAllowedFile(const std::string& path) {
  auto fd = openAllowedFile(path);
  if (!fd) return fd.error();
  return readOpenFile(fd->get(), path);
}

}  // namespace orvane
