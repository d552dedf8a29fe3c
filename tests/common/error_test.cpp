#include "common/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "bus/byte_stream.h"

namespace orvane {
namespace {

TEST(ErrnoText, IsTheSystemsReasonInLowerCase) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EPIPE, "broken pipe"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {EEXIST, "file exists"},
      {EINVAL, "invalid argument"},
      {ELOOP, "too many levels of symbolic links"},
      {EFBIG, "file too large"},
      {ENOSPC, "no space left on device"},
      {EROFS, "read-only file system"},
      {ENAMETOOLONG, "file name too long"},
      {EPERM, "operation not permitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(errnoText(c.err), c.text) << c.err;
}

TEST(ErrnoText, NamesTheOperationAndPathBeforeTheReason) {
  const Error missing = Error::fromErrno("lstat", "/tmp/x/missing.bin", ENOENT);
  EXPECT_EQ(missing.text(), "lstat /tmp/x/missing.bin: no such file or directory");
  EXPECT_EQ(missing.code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(Error::fromErrno("mkdir", "", EACCES).text(), "mkdir: permission denied");

  // As a failed call gives it.
  const std::string path = "/tmp/orvane-error-test-" + std::to_string(::getpid()) + "/missing.bin";
  struct stat st {};
  ASSERT_NE(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(Error::fromErrno("lstat", path, errno).text(),
            "lstat " + path + ": no such file or directory");
}

TEST(ErrnoText, AWriteToABusThatHasGoneAwayIsABrokenPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  FdWriter out(fds[1], "/dev/stdout");
  const Status written = out.write("frame");
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace orvane
