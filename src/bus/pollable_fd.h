// Which of our standard descriptors the loop may read and write itself. Pipes and sockets
// (what an agent host gives its plugins) can be polled and put in non-blocking mode. A
// regular file or /dev/null cannot be polled at all, and a terminal's non-blocking mode
// belongs to its open file description, which the shell that started us shares: set on our
// side, the shell's next read would fail. Those are left to a thread with blocking calls.
#pragma once

#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/error.h"

namespace orvane {

bool isPipeOrSocket(int fd);

// Hands the loop's reactor a duplicate of `fd` to watch through `watcher`, which closes only
// that duplicate: standard input and output themselves stay open until we exit.
Status watchCopyOf(int fd, boost::asio::posix::stream_descriptor& watcher, std::string_view name);

// Non-blocking mode on `fd`'s open file description while this lives, then the mode found.
// Other processes may share the description (whoever holds the other copy of the pipe's
// end), so the mode is given back before we exit.
class NonBlockingMode {
 public:
  explicit NonBlockingMode(int fd);
  ~NonBlockingMode();

  NonBlockingMode(const NonBlockingMode&) = delete;
  NonBlockingMode& operator=(const NonBlockingMode&) = delete;

 private:
  int fd_;
  bool wasBlocking_ = false;
};

}  // namespace orvane
