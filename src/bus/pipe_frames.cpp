#include "bus/pipe_frames.h"

#include <algorithm>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/pollable_fd.h"
#include "common/async/as_tuple.h"

namespace orvane {
namespace {

// Large enough that a busy bus's frames arrive many per read.
constexpr size_t kReadSize = 256 * 1024;

}  // namespace

PipeFrames::PipeFrames(boost::asio::any_io_executor executor, int fd, std::string name)
    : name_(std::move(name)), pipe_(executor) {
  if (Status watched = watchCopyOf(fd, pipe_, name_); !watched) end_ = watched.error();
}

std::optional<Result<Envelope>> PipeFrames::takeArrived() {
  if (over_) return std::nullopt;
  if (std::optional<FrameSplitter::Frame> frame = splitter_.next()) {
    over_ = !frame->envelope;
    return std::move(frame->envelope);
  }
  if (!end_) return std::nullopt;
  over_ = true;
  return Result<Envelope>(std::move(*end_));
}

boost::asio::awaitable<void> PipeFrames::arrival() {
  if (over_ || end_) co_return;
  // Room for the whole of a frame larger than one read, so that it is not read in pieces.
  const size_t want = std::max(kReadSize, splitter_.missing());
  auto [ec, n] =
      co_await pipe_.async_read_some(boost::asio::buffer(splitter_.space(want), want), asTuple);
  if (ec == boost::asio::error::eof || (!ec && n == 0)) {
    end_ = splitter_.endOfInput();
  } else if (ec) {
    end_ = Error::fromErrno("read", name_, ec.value());
  } else {
    splitter_.grew(n);
  }
}

}  // namespace orvane
