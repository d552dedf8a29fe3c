// Frames from standard input, read on a thread of their own (a blocking read copes with
// pipes, regular files and /dev/null alike) and handed to the event loop in the order read.
#pragma once

#include <semaphore>
#include <thread>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "common/error.h"

namespace orvane {

class StdinFrames {
 public:
  StdinFrames(boost::asio::any_io_executor executor, ByteReader& in);
  // Waits for the reader thread, which ends after handing over its first error.
  ~StdinFrames();

  StdinFrames(const StdinFrames&) = delete;
  StdinFrames& operator=(const StdinFrames&) = delete;

  // The next envelope, or the error that ended reading (after which nothing more comes).
  boost::asio::awaitable<Result<Envelope>> next();

 private:
  // Frames read ahead of the loop; each may hold up to one frame's worth of memory.
  static constexpr int kReadAhead = 8;

  void readUntilError();

  ByteReader& in_;
  boost::asio::any_io_executor executor_;
  std::counting_semaphore<kReadAhead> freeSlots_{kReadAhead};
  // A frame or the error that ended reading.
  using FrameOrError = std::variant<Envelope, Error>;
  boost::asio::experimental::channel<void(boost::system::error_code, FrameOrError)> frames_;
  std::thread reader_;
};

}  // namespace orvane
