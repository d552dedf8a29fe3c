#include "common/async/worker_thread.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/error.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(WorkerThread, RunsJobsAwayFromTheLoopAndResumesOnIt) {
  asio::io_context loop;
  WorkerThread worker;
  const auto loopThread = std::this_thread::get_id();
  std::optional<std::thread::id> jobThread, resumedOn;
  std::optional<Result<std::string>> result;
  int ticks = 0;

  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        std::function<Result<std::string>()> job = [&]() -> Result<std::string> {
          jobThread = std::this_thread::get_id();
          std::this_thread::sleep_for(200ms);
          return Error("slow job done");
        };
        result = co_await worker.run(std::move(job));
        resumedOn = std::this_thread::get_id();
      },
      asio::detached);
  // The loop keeps ticking while the job blocks.
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(loop);
        while (!result && ticks < 1000) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::detached);
  loop.run_for(5s);

  ASSERT_TRUE(result);
  EXPECT_EQ(result->error().text(), "slow job done");
  EXPECT_NE(*jobThread, loopThread);
  EXPECT_EQ(*resumedOn, loopThread);
  EXPECT_GE(ticks, 5);
}

}  // namespace
}  // namespace orvane
