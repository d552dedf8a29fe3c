// A pipe of the operating system, both ends closed with it unless taken, for tests of code
// that reads or writes real descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace orvane::testing {

class OsPipe {
 public:
  OsPipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~OsPipe() {
    closeReadEnd();
    closeWriteEnd();
  }
  OsPipe(const OsPipe&) = delete;
  OsPipe& operator=(const OsPipe&) = delete;

  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  void closeReadEnd() { closeEnd(0); }
  void closeWriteEnd() { closeEnd(1); }

  // Reads `size` bytes, or until the write end is closed everywhere (a blocking read end).
  std::string read(size_t size) {
    std::string got(size, '\0');
    size_t at = 0;
    while (at < size) {
      const ssize_t n = ::read(ends_[0], got.data() + at, size - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    got.resize(at);
    return got;
  }

 private:
  void closeEnd(int i) {
    if (ends_[i] >= 0) ::close(std::exchange(ends_[i], -1));
  }
  int ends_[2];
};

}  // namespace orvane::testing
