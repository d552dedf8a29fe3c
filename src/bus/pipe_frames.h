// Frames from standard input when it is a pipe or a socket: read by the loop itself,
// without blocking, in large reads that are split and decoded in memory, so that no thread
// has to be woken for a frame. Reading is pulled by the stdio loop: the next read is made
// only once every frame of the last one has been taken, so a loop held up by the cloud link
// leaves the pressure with the bus, and what is held stays within one read and one frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "bus/bus_input.h"
#include "bus/frame_splitter.h"

namespace orvane {

class PipeFrames final : public BusInput {
 public:
  PipeFrames(boost::asio::any_io_executor executor, int fd, std::string name);

  PipeFrames(const PipeFrames&) = delete;
  PipeFrames& operator=(const PipeFrames&) = delete;

  std::optional<Result<Envelope>> takeArrived() override;
  // Reads once more; returns at once when reading has already ended.
  boost::asio::awaitable<void> arrival() override;

 private:
  const std::string name_;
  boost::asio::posix::stream_descriptor pipe_;  // a duplicate of the descriptor read
  FrameSplitter splitter_;
  std::optional<Error> end_;  // why reading stopped, given once the frames before it are taken
  bool over_ = false;         // the error that ends the input was handed over
};

}  // namespace orvane
