#include "bus/stdin_frames.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/frame.h"

namespace orvane {

StdinFrames::StdinFrames(boost::asio::any_io_executor executor, ByteReader& in)
    : in_(in), executor_(executor), frames_(executor, kReadAhead) {
  reader_ = std::thread([this] { readUntilError(); });
}

StdinFrames::~StdinFrames() {
  if (reader_.joinable()) reader_.join();
}

void StdinFrames::readUntilError() {
  while (true) {
    freeSlots_.acquire();
    Result<Envelope> read = readFrame(in_);
    const bool last = !read;
    FrameOrError frame = last ? FrameOrError(read.error()) : FrameOrError(std::move(read).value());
    // The channel belongs to the loop thread; hand the frame over there. A free slot was
    // taken above, so the channel always has room for it.
    boost::asio::post(executor_, [this, frame = std::move(frame)]() mutable {
      frames_.try_send(boost::system::error_code{}, std::move(frame));
    });
    if (last) return;
  }
}

boost::asio::awaitable<Result<Envelope>> StdinFrames::next() {
  auto [ec, frame] =
      co_await frames_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  freeSlots_.release();
  if (ec) co_return Error("stdin frames: " + ec.message());
  if (auto* error = std::get_if<Error>(&frame)) co_return std::move(*error);
  co_return std::get<Envelope>(std::move(frame));
}

}  // namespace orvane
