#include "cloud/coalescing_stream.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace orvane {
namespace {

namespace asio = boost::asio;

// Records each write it is given as one "system call"; can be told to fail.
class RecordingStream {
 public:
  using executor_type = asio::io_context::executor_type;

  explicit RecordingStream(asio::io_context& io) : io_(io) {}
  executor_type get_executor() { return io_.get_executor(); }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    std::string bytes(asio::buffer_size(buffers), '\0');
    asio::buffer_copy(asio::buffer(bytes), buffers);
    const size_t size = bytes.size();
    if (!failure) writes.push_back(std::move(bytes));
    asio::post(io_, [handler = std::move(handler), size, ec = failure]() mutable {
      std::move(handler)(ec, ec ? 0 : size);
    });
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers&, Handler&&) {}

  std::vector<std::string> writes;
  boost::system::error_code failure;

 private:
  asio::io_context& io_;
};

template <class Handler>
void async_teardown(boost::beast::role_type, RecordingStream& stream, Handler&& handler) {
  stream.writes.push_back("<end>");
  asio::post(stream.get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
    std::move(handler)(boost::system::error_code{});
  });
}

// Writes only the first buffer of a sequence per call, as a TLS stream does.
class FirstBufferStream : public RecordingStream {
 public:
  using RecordingStream::RecordingStream;

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    RecordingStream::async_write_some(*asio::buffer_sequence_begin(buffers),
                                      std::forward<Handler>(handler));
  }
};

}  // namespace

template <>
inline constexpr bool kWritesFirstBufferOnly<FirstBufferStream> = true;

namespace {

struct Outcome {
  boost::system::error_code ec;
  size_t size = 0;
  bool done = false;
};

Outcome writeAndRun(asio::io_context& io, CoalescingStream<RecordingStream>& stream,
                    const std::string& text) {
  Outcome outcome;
  asio::async_write(stream, asio::buffer(text), [&](boost::system::error_code ec, size_t size) {
    outcome = {ec, size, true};
  });
  io.restart();
  io.run();
  return outcome;
}

TEST(CoalescingStream, HeldWritesLeaveInOrderWithTheNextWriteMadeWithoutHolding) {
  asio::io_context io;
  CoalescingStream<RecordingStream> stream(io);

  stream.hold(true);
  const Outcome first = writeAndRun(io, stream, "one,");
  const Outcome second = writeAndRun(io, stream, "two,");
  EXPECT_TRUE(first.done && second.done);
  EXPECT_EQ(first.size, 4u);
  EXPECT_TRUE(stream.next_layer().writes.empty());

  stream.hold(false);
  const Outcome last = writeAndRun(io, stream, "three");
  EXPECT_EQ(last.size, 5u);  // the caller's own bytes, not what was held before them
  ASSERT_EQ(stream.next_layer().writes.size(), 1u);
  EXPECT_EQ(stream.next_layer().writes[0], "one,two,three");
  EXPECT_EQ(stream.held(), 0u);

  // Nothing held: a write passes straight through.
  writeAndRun(io, stream, "four");
  EXPECT_EQ(stream.next_layer().writes.back(), "four");
}

TEST(CoalescingStream, HoldingNeverKeepsMoreThanItsLimit) {
  asio::io_context io;
  CoalescingStream<RecordingStream> stream(io);
  const std::string chunk(CoalescingStream<RecordingStream>::kHoldLimit / 2, 'x');

  stream.hold(true);
  writeAndRun(io, stream, chunk);
  writeAndRun(io, stream, chunk);
  EXPECT_TRUE(stream.next_layer().writes.empty());
  writeAndRun(io, stream, "y");  // one byte over the limit: everything goes now
  std::string sent;
  for (const std::string& write : stream.next_layer().writes) sent += write;
  EXPECT_EQ(sent, chunk + chunk + "y");
}

// The peer's close frame can arrive in the middle of a burst; the WebSocket's reply to it
// is then held, and the peer waits for that reply before it ends the connection.
TEST(CoalescingStream, WhatIsHeldGoesOutBeforeTheConnectionEnds) {
  asio::io_context io;
  CoalescingStream<RecordingStream> stream(io);
  stream.hold(true);
  writeAndRun(io, stream, "message,");
  writeAndRun(io, stream, "close reply");

  bool ended = false;
  async_teardown(boost::beast::role_type::client, stream,
                 [&](boost::system::error_code) { ended = true; });
  io.restart();
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(stream.next_layer().writes, (std::vector<std::string>{"message,close reply", "<end>"}));
}

TEST(CoalescingStream, AFailedSendFailsTheWriteThatMadeIt) {
  asio::io_context io;
  CoalescingStream<RecordingStream> stream(io);
  stream.hold(true);
  writeAndRun(io, stream, "held");
  stream.hold(false);
  stream.next_layer().failure = asio::error::broken_pipe;
  const Outcome outcome = writeAndRun(io, stream, "last");
  EXPECT_EQ(outcome.ec, asio::error::broken_pipe);
  EXPECT_EQ(stream.held(), 0u);
}

// A WebSocket frame is written as its header and its payload: to a stream that takes one
// buffer per call they must still leave as one write, not one each.
TEST(CoalescingStream, SeveralBuffersReachAFirstBufferOnlyStreamAsOneWrite) {
  asio::io_context io;
  CoalescingStream<FirstBufferStream> stream(io);
  const std::string header = "head:";
  const std::string payload = "payload";
  const std::array<asio::const_buffer, 2> frame{asio::buffer(header), asio::buffer(payload)};

  bool done = false;
  asio::async_write(stream, frame, [&](boost::system::error_code ec, size_t size) {
    EXPECT_FALSE(ec);
    EXPECT_EQ(size, header.size() + payload.size());
    done = true;
  });
  io.run();
  EXPECT_TRUE(done);
  EXPECT_EQ(stream.next_layer().writes, std::vector<std::string>{"head:payload"});
}

}  // namespace
}  // namespace orvane
