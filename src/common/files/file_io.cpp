#include "common/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/unique_fd.h"

namespace orvane {

Result<std::string> readWholeFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Error::fromErrno("open", path, errno);
  return readOpenFile(fd.get(), path);
}

Result<std::string> readOpenFile(int fd, const std::string& path) {
  struct stat st {};
  std::string contents;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    contents.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return contents;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("read", path, errno);
    }
    contents.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace orvane
