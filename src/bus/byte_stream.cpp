#include "bus/byte_stream.h"

#include <unistd.h>

#include <cerrno>

#include "common/files/safe_file.h"

namespace orvane {

Result<size_t> FdReader::read(char* buffer, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A signal can interrupt the read before any byte has come; that is no failure, so the loop
    // reads again.
    if (errno != EINTR) return Error::fromErrno("read", name_, errno);
  }
}

Status FdWriter::write(std::string_view bytes) {
  return writeAll(fd_, bytes, name_);
}

}  // namespace orvane
