#include "common/async/batching_executor.h"
#include "common/async/wakeup.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct BatchingLoop {
  asio::io_context io{1};
  PostedWork posted{io};
  asio::any_io_executor executor = batchingExecutor(posted, io);
};

// Work posted from inside a batch runs in the order posted, and after what posted it.
TEST(BatchingExecutor, PostsRunInOrderAndNeverInline) {
  BatchingLoop loop;
  std::vector<int> order;
  asio::post(loop.executor, [&] {
    order.push_back(1);
    asio::post(loop.executor, [&] {
      order.push_back(3);
      asio::post(loop.executor, [&] { order.push_back(5); });
    });
    asio::post(loop.executor, [&] { order.push_back(4); });
    order.push_back(2);
  });
  loop.io.run_for(2s);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(BatchingExecutor, DispatchOnTheLoopThreadRunsAtOnce) {
  BatchingLoop loop;
  std::vector<int> order;
  asio::post(loop.executor, [&] {
    asio::dispatch(loop.executor, [&] { order.push_back(1); });
    order.push_back(2);
  });
  loop.io.run_for(2s);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A chain of posts that never ends must not starve the rest of the loop: the io_context's
// own handlers (I/O completions, timers) get their turn between batches.
TEST(BatchingExecutor, EndlessChainLeavesRoomForTheLoop) {
  BatchingLoop loop;
  size_t links = 0;
  std::optional<size_t> linksWhenOtherRan;
  std::function<void()> link = [&] {
    if (++links < 10 * PostedWork::kBatchLimit) asio::post(loop.executor, link);
  };
  asio::post(loop.executor, [&] {
    link();
    asio::post(loop.io, [&] { linksWhenOtherRan = links; });
  });
  loop.io.run_for(2s);
  EXPECT_EQ(links, 10 * PostedWork::kBatchLimit);
  ASSERT_TRUE(linksWhenOtherRan);
  EXPECT_LE(*linksWhenOtherRan, 2 * PostedWork::kBatchLimit);
}

// A coroutine woken from inside a batch resumes in that batch: before a handler that was
// queued on the io_context itself earlier. A timer's cancellation would resume it after.
TEST(BatchingExecutor, WokenCoroutineResumesInTheWakersBatch) {
  BatchingLoop loop;
  Wakeup wakeup(loop.executor);
  std::vector<std::string> order;
  asio::co_spawn(
      loop.executor,
      [&]() -> asio::awaitable<void> {
        co_await wakeup.sleep();
        order.push_back("woken");
      },
      asio::detached);
  asio::post(loop.executor, [&] {
    asio::post(loop.io, [&] { order.push_back("queued on the io_context"); });
    wakeup.wake();
  });
  loop.io.run_for(2s);
  EXPECT_EQ(order, (std::vector<std::string>{"woken", "queued on the io_context"}));
}

// A completion (here a timer's) dispatched from outside any batch opens one: what its handler
// posts runs right after it, before what was queued on the io_context meanwhile, which would
// otherwise wait behind another poll of the reactor. Work queued before the dispatch, by code
// that may still be on the stack, never runs inside it.
TEST(BatchingExecutor, ACompletionOpensABatchForWhatItPosts) {
  BatchingLoop loop;
  std::vector<std::string> order;
  asio::steady_timer timer(loop.executor, 1ms);
  timer.async_wait([&](boost::system::error_code) {
    asio::post(loop.io, [&] { order.push_back("queued on the io_context"); });
    asio::post(loop.executor, [&] { order.push_back("posted by the completion"); });
  });
  loop.io.run_for(1s);
  EXPECT_EQ(order,
            (std::vector<std::string>{"posted by the completion", "queued on the io_context"}));

  order.clear();
  asio::post(loop.io, [&] {
    asio::post(loop.executor, [&] { order.push_back("posted before the dispatch"); });
    asio::dispatch(loop.executor, [&] {
      order.push_back("dispatched");
      asio::post(loop.executor, [&] { order.push_back("posted by the dispatched"); });
    });
    order.push_back("poster done");
  });
  loop.io.restart();
  loop.io.run_for(1s);
  EXPECT_EQ(order,
            (std::vector<std::string>{"dispatched", "poster done", "posted before the dispatch",
                                      "posted by the dispatched"}));
}

// Work for the end of the pass runs after everything the pass queues, what is queued after it
// included, and before the io_context's next handler.
TEST(BatchingExecutor, EndOfPassWorkRunsLastInThePass) {
  BatchingLoop loop;
  std::vector<std::string> order;
  const auto* batching = loop.executor.target<BatchingExecutor>();
  ASSERT_NE(batching, nullptr);
  asio::post(loop.executor, [&] {
    asio::post(loop.io, [&] { order.push_back("queued on the io_context"); });
    batching->deferToEndOfPass([&] { order.push_back("end of pass"); });
    asio::post(loop.executor, [&] {
      order.push_back("posted");
      asio::post(loop.executor, [&] { order.push_back("posted by the posted"); });
    });
  });
  loop.io.run_for(1s);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "posted by the posted", "end of pass",
                                             "queued on the io_context"}));
}

TEST(BatchingExecutor, WakeupWithNobodyAsleepIsKept) {
  BatchingLoop loop;
  Wakeup wakeup(loop.executor);
  wakeup.wake();
  wakeup.wake();  // one kept is enough: the sleeper looks at its work once
  int sleeps = 0;
  asio::co_spawn(
      loop.executor,
      [&]() -> asio::awaitable<void> {
        co_await wakeup.sleep();
        ++sleeps;
        co_await wakeup.sleep();
        ++sleeps;
      },
      asio::detached);
  loop.io.run_for(50ms);
  EXPECT_EQ(sleeps, 1);
}

// An exception that ends run() leaves the work queued behind it for the next run.
TEST(BatchingExecutor, WorkBehindAnExceptionStillRuns) {
  BatchingLoop loop;
  bool later = false;
  asio::post(loop.executor, [&] {
    asio::post(loop.executor, [] { throw std::runtime_error("escaped"); });
    asio::post(loop.executor, [&] { later = true; });
  });
  EXPECT_THROW(loop.io.run_for(2s), std::runtime_error);
  loop.io.restart();
  loop.io.run_for(2s);
  EXPECT_TRUE(later);
}

// Coroutines, timers and work posted from another thread behave as on the io_context's own
// executor; the coroutine's outstanding work keeps run() going until it ends.
TEST(BatchingExecutor, CarriesCoroutinesTimersAndOtherThreads) {
  BatchingLoop loop;
  bool fromThread = false;
  bool done = false;
  asio::co_spawn(
      loop.executor,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        std::thread poster([&] { asio::post(loop.executor, [&] { fromThread = true; }); });
        co_await timer.async_wait(asio::use_awaitable);
        poster.join();
        done = true;
      },
      asio::detached);
  loop.io.run_for(5s);
  EXPECT_TRUE(done);
  EXPECT_TRUE(fromThread);
  EXPECT_TRUE(loop.io.stopped());  // ran out of work rather than out of time
}

}  // namespace
}  // namespace orvane
