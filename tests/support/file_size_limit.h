// A file size limit on this process (RLIMIT_FSIZE) for as long as the object lives, inherited
// by the children it starts meanwhile: writes past it fail with EFBIG, as on a full disk.
// SIGXFSZ is ignored meanwhile, so that such a write fails instead of ending the process.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orvane::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit took.
  bool set() const { return set_; }

 private:
  void (*oldHandler_)(int);
  rlimit old_{};
  bool set_ = false;
};

}  // namespace orvane::test
