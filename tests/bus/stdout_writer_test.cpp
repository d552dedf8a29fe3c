#include "bus/stdout_writer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/byte_streams.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A bus that reads nothing until it is opened: every write blocks until then.
class GatedWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    std::unique_lock lock(mu_);
    open_.wait(lock, [&] { return isOpen_; });
    data_.append(bytes);
    ++writes_;
    return {};
  }
  void open() {
    std::lock_guard lock(mu_);
    isOpen_ = true;
    open_.notify_all();
  }
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable open_;
  bool isOpen_ = false;
  std::string data_;
  int writes_ = 0;
};

std::string frameNumber(int i, size_t size) {
  std::string frame = std::to_string(i) + ":";
  frame.resize(size, static_cast<char>('a' + i % 26));
  return frame;
}

TEST(StdoutWriter, FramesGoOutWholeInOrderAndPileUpIntoFewWrites) {
  boost::asio::io_context io;
  GatedWriter bus;
  StdoutWriter writer(io.get_executor(), bus);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string frame = frameNumber(i, 100 + i % 300);
    ASSERT_TRUE(writer.queue(frame));
    expected += frame;
  }
  bus.open();
  EXPECT_TRUE(writer.drain(5s));
  EXPECT_EQ(bus.data(), expected);
  EXPECT_LE(bus.writes(), 3);  // what piled up behind the blocked write went out together
}

// Bursts and lone frames, queued while the writer thread writes, sleeps or is being woken: a
// frame queued at any of those points must go out without another frame after it.
TEST(StdoutWriter, EveryFrameGoesOutAfterBurstsAndLoneFramesAlike) {
  boost::asio::io_context io;
  testing::StringWriter bus;
  StdoutWriter writer(io.get_executor(), bus);
  std::string expected;
  int flushes = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer pause(io);
        for (int round = 0; round < 200; ++round) {
          const int frames = round % 3 == 0 ? 1 : 1 + round % 7;
          for (int i = 0; i < frames; ++i) {
            const std::string frame = frameNumber(round * 10 + i, 40);
            if (!writer.queue(frame)) co_return;
            expected += frame;
          }
          const Status flushed = co_await writer.flushed();
          if (!flushed) co_return;
          ++flushes;
          // Land the next queue at varying points of the writer's way back to sleep.
          pause.expires_after(std::chrono::microseconds(round % 40));
          co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
      },
      boost::asio::detached);
  io.run_for(20s);
  EXPECT_EQ(flushes, 200);
  EXPECT_EQ(bus.data(), expected);
}

TEST(StdoutWriter, ProducersWaitForRoomWhileTheBusReadsNothing) {
  boost::asio::io_context io;
  GatedWriter bus;
  StdoutWriter writer(io.get_executor(), bus, /*limit=*/4096);
  std::string expected;
  int queued = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 100; ++i) {
          const std::string frame = frameNumber(i, 1000);
          EXPECT_TRUE(writer.queue(frame));
          expected += frame;
          ++queued;
          co_await writer.waitForRoom();
        }
      },
      boost::asio::detached);
  io.run_for(200ms);
  // Held up just past the limit: nothing is dropped and nothing grows without end.
  EXPECT_GE(queued, 4);
  EXPECT_LE(queued, 6);

  bus.open();
  io.run_for(2s);
  EXPECT_EQ(queued, 100);
  EXPECT_TRUE(writer.drain(5s));
  EXPECT_EQ(bus.data(), expected);
}

TEST(StdoutWriter, AFailedWriteFailsEveryLaterFrameAndFreesWaiters) {
  boost::asio::io_context io;
  testing::StringWriter bus;
  bus.failFrom(1, "write /dev/stdout: broken pipe");
  StdoutWriter writer(io.get_executor(), bus);
  ASSERT_TRUE(writer.queue("first"));
  ASSERT_TRUE(writer.drain(5s));
  ASSERT_TRUE(writer.queue("second"));  // fails on the writer thread
  EXPECT_FALSE(writer.drain(5s));

  const Status later = writer.queue("third");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(bus.data(), "first");

  std::optional<Status> flushed;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { flushed = co_await writer.flushed(); },
      boost::asio::detached);
  io.run_for(100ms);
  ASSERT_TRUE(flushed);
  EXPECT_FALSE(*flushed);
}

TEST(StdoutWriter, FlushedWaitsForTheWrite) {
  boost::asio::io_context io;
  GatedWriter bus;
  StdoutWriter writer(io.get_executor(), bus);
  ASSERT_TRUE(writer.queue("hello"));
  std::optional<Status> flushed;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { flushed = co_await writer.flushed(); },
      boost::asio::detached);
  io.run_for(50ms);
  EXPECT_FALSE(flushed);
  EXPECT_FALSE(writer.drain(10ms));
  bus.open();
  io.run_for(1s);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(*flushed);
  EXPECT_EQ(bus.data(), "hello");
}

}  // namespace
}  // namespace orvane
