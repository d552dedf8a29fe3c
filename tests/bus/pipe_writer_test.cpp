#include "bus/pipe_writer.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bus/pollable_fd.h"
#include "support/os_pipe.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::OsPipe;

std::string numberedFrame(int i, size_t size) {
  std::string frame = std::to_string(i) + ":";
  frame.resize(size, static_cast<char>('a' + i % 26));
  return frame;
}

// A bus at the read end of a pipe whose write end the writer owns in non-blocking mode.
struct PipeBus {
  OsPipe pipe;
  NonBlockingMode mode{pipe.writeEnd()};
};

TEST(PipeWriter, FramesGoOutWholeInOrderWhileTheLoopGoesOn) {
  boost::asio::io_context io;
  PipeBus bus;
  PipeWriter writer(io.get_executor(), bus.pipe.writeEnd(), "/dev/stdout");
  // More than the pipe holds, queued in one pass and again while the bus reads nothing: the
  // writer must wait for room in the pipe without holding up the loop.
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string frame = numberedFrame(i, 100 + i % 300);
    ASSERT_TRUE(writer.queue(frame));
    expected += frame;
  }
  int ticks = 0;
  boost::asio::steady_timer tick(io, 20ms);
  tick.async_wait([&](boost::system::error_code) { ++ticks; });
  io.run_for(50ms);
  EXPECT_EQ(ticks, 1);

  std::optional<Status> flushed;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        flushed = co_await writer.flushed();
        io.stop();
      },
      boost::asio::detached);
  std::string got;
  std::thread reader([&] { got = bus.pipe.read(expected.size()); });
  io.run_for(2s);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(*flushed);
  reader.join();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

TEST(PipeWriter, ProducersWaitForRoomWhileTheBusReadsNothing) {
  boost::asio::io_context io;
  PipeBus bus;
  PipeWriter writer(io.get_executor(), bus.pipe.writeEnd(), "/dev/stdout", /*limit=*/4096);
  std::string expected;
  int queued = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
          const std::string frame = numberedFrame(i, 1000);
          EXPECT_TRUE(writer.queue(frame));
          expected += frame;
          ++queued;
          co_await writer.waitForRoom();
        }
      },
      boost::asio::detached);
  io.run_for(200ms);
  // The pipe takes up to 64 KiB; past that, producers are held just past the limit:
  // nothing is dropped and nothing grows without end.
  EXPECT_GE(queued, 50);
  EXPECT_LE(queued, 75);

  std::string got;
  std::thread reader([&] { got = bus.pipe.read(200 * 1000); });
  io.run_for(1s);
  EXPECT_EQ(queued, 200);
  EXPECT_TRUE(writer.drain(5s));
  reader.join();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

TEST(PipeWriter, ABusGoneFailsWaitingAndLaterFramesAtOnce) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  PipeBus bus;
  PipeWriter writer(io.get_executor(), bus.pipe.writeEnd(), "/dev/stdout");
  std::optional<std::string> reported;
  writer.onFailure([&](const Error& error) { reported = error.text(); });
  ASSERT_TRUE(writer.queue("first"));
  io.run_for(20ms);
  EXPECT_FALSE(writer.failureBefore(writer.queuedBytes()));

  bus.pipe.closeReadEnd();
  ASSERT_TRUE(writer.queue("second"));
  const uint64_t secondEnd = writer.queuedBytes();
  std::optional<Status> flushed;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { flushed = co_await writer.flushed(); },
      boost::asio::detached);
  io.run_for(100ms);
  EXPECT_EQ(reported, "write /dev/stdout: broken pipe");
  ASSERT_TRUE(flushed);
  EXPECT_FALSE(*flushed);
  EXPECT_FALSE(writer.failureBefore(5));  // "first" had reached the bus
  ASSERT_TRUE(writer.failureBefore(secondEnd));
  const Status later = writer.queue("third");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "write /dev/stdout: broken pipe");
  std::signal(SIGPIPE, previous);
}

// After the loop has stopped, what it could not write yet goes out within the limit.
TEST(PipeWriter, DrainWritesWhatTheLoopLeft) {
  boost::asio::io_context io;
  PipeBus bus;
  PipeWriter writer(io.get_executor(), bus.pipe.writeEnd(), "/dev/stdout");
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string frame = numberedFrame(i, 1000);
    ASSERT_TRUE(writer.queue(frame));
    expected += frame;
  }
  io.run_for(20ms);  // the pipe is full; the rest waits
  EXPECT_FALSE(writer.drain(10ms));
  std::string got;
  std::thread reader([&] { got = bus.pipe.read(expected.size()); });
  EXPECT_TRUE(writer.drain(5s));
  reader.join();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

}  // namespace
}  // namespace orvane
