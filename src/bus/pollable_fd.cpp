/*
 * Lets the event loop poll a pipe or socket through a duplicate descriptor, and keeps the
 * original's open file description non-blocking for an object's lifetime.
 */
#include "bus/pollable_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {

bool isPipeOrSocket(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

Status watchCopyOf(int fd, boost::asio::posix::stream_descriptor& watcher, std::string_view name) {
  // Asking for 3 or above keeps the copy out of a standard slot (0 to 2) that happens to be
  // closed.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Error::fromErrno("dup", name, errno);
  boost::system::error_code ec;
  watcher.assign(copy, ec);
  if (!ec) return {};
  ::close(copy);
  return Error::fromErrno("poll", name, ec.value());
}

NonBlockingMode::NonBlockingMode(int fd) : fd_(fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  wasBlocking_ = ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

NonBlockingMode::~NonBlockingMode() {
  if (!wasBlocking_) return;
  // Read afresh, so that other flags changed in the meantime survive.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace orvane
