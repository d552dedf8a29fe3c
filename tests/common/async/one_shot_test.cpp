#include "common/async/one_shot.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, ValueOfferedBeforeTheWaitIsTaken) {
  boost::asio::io_context io;
  OneShot<int> box(io.get_executor());
  EXPECT_TRUE(box.offer(1));
  EXPECT_FALSE(box.offer(2));  // a second offer is dropped
  std::optional<int> got;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { got = co_await box.take(1s); },
      boost::asio::detached);
  io.run_for(2s);
  EXPECT_EQ(got, 1);
}

// An offer that runs after the limit's timer fired but before the waiting coroutine resumed
// finds nothing to cancel; the value it leaves must still be what the wait returns.
TEST(OneShot, OfferRacingTheLimitIsNeverLost) {
  int raced = 0;
  for (int round = 0; round < 300; ++round) {
    boost::asio::io_context io;
    OneShot<int> box(io.get_executor());
    const auto expiry = std::chrono::steady_clock::now() + 2ms;
    boost::asio::steady_timer offerAt(io, expiry);
    bool taken = false;
    bool offeredWhileWaiting = false;
    std::optional<int> got;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          got = co_await box.take(expiry - std::chrono::steady_clock::now());
          taken = true;
        },
        boost::asio::detached);
    offerAt.async_wait([&](boost::system::error_code) {
      offeredWhileWaiting = !taken;
      box.offer(round);
    });
    io.run_for(2s);
    ASSERT_TRUE(taken);
    if (offeredWhileWaiting) {
      ++raced;
      EXPECT_EQ(got, round) << "round " << round;
    }
  }
  EXPECT_GT(raced, 0);
}

// A slot used again must not carry the wake-up of its earlier use (a value taken without
// waiting leaves one) into the next wait, which would end at once with nothing.
TEST(OneShot, ASlotUsedAgainWaitsForItsOwnValue) {
  boost::asio::io_context io;
  OneShot<int> box(io.get_executor());
  std::optional<int> first;
  std::optional<std::optional<int>> second;
  boost::asio::steady_timer offerLater(io, 50ms);
  offerLater.async_wait([&](boost::system::error_code) { box.offer(2); });
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        box.offer(1);
        first = co_await box.take(1s);
        box.clear();
        second = co_await box.take(1s);
      },
      boost::asio::detached);
  io.run_for(2s);
  EXPECT_EQ(first, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2);
}

TEST(OneShot, WakeAndTheLimitEndTheWaitWithoutAValue) {
  boost::asio::io_context io;
  OneShot<int> woken(io.get_executor());
  OneShot<int> idle(io.get_executor());
  std::optional<std::optional<int>> afterWake;
  std::optional<std::optional<int>> afterLimit;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { afterWake = co_await woken.take(10s); },
      boost::asio::detached);
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { afterLimit = co_await idle.take(30ms); },
      boost::asio::detached);
  boost::asio::post(io, [&] { woken.wake(); });
  io.run_for(2s);
  ASSERT_TRUE(afterWake);
  EXPECT_FALSE(*afterWake);
  ASSERT_TRUE(afterLimit);
  EXPECT_FALSE(*afterLimit);
}

}  // namespace
}  // namespace orvane
