#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log/logger.h"
#include "files/file_cleanup.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

class FileCleanupTask : public ::testing::Test {
 protected:
  FileCleanupTask() {
    dirs.add(tmp.path().string());
    log::setSink([](std::string_view) {});
  }
  ~FileCleanupTask() override { log::setSink(nullptr); }

  // A file last modified at `when` on the fake clock.
  std::string fileAt(const std::string& name, Clock::time_point when) {
    const auto path = tmp.write(name, "x").string();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    // Whole seconds and the rest in nanoseconds; the rest is not negative because the times used
    // lie after 1970.
    const timespec t = {static_cast<time_t>(ns.count() / 1'000'000'000),
                        static_cast<long>(ns.count() % 1'000'000'000)};
    const timespec times[2] = {t, t};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  void start(std::chrono::milliseconds interval) {
    CleanupLimits limits;
    limits.checkInterval = interval;
    // co_spawn keeps the lambda for as long as the coroutine runs. limits is captured by value
    // since it is a local of this method, which returns before the task takes its first step.
    boost::asio::co_spawn(
        io,
        [this, limits]() -> boost::asio::awaitable<void> {
          co_await runFileCleanup(stop, dirs, saved, limits,
                                  [this] { return Clock::time_point(now.load()); });
          ended = true;
        },
        boost::asio::detached);
  }

  // Tests the condition before each 5 ms slice, so one that already holds returns true without
  // turning the loop.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.run_for(5ms);
    }
    return true;
  }

  static bool gone(const std::string& path) { return !std::filesystem::exists(path); }

  const Clock::time_point start_ = Clock::time_point(1765432100s);
  std::atomic<Clock::duration> now{start_.time_since_epoch()};
  test::TempDir tmp{"orvane-cleanup-task-test"};
  ManagedDirs dirs;
  SavedFiles saved;
  boost::asio::io_context io;
  // Takes its executor from io, so it must be declared after it.
  OneTimeSignal stop{io.get_executor()};
  bool ended = false;
};

TEST_F(FileCleanupTask, ChecksAtOnceThenOnEveryIntervalUntilStopped) {
  const auto stale = fileAt("stale", start_ - 25h);
  const auto fresh = fileAt("fresh", start_ - 1h);
  start(50ms);
  ASSERT_TRUE(runUntil([&] { return gone(stale); })) << "the first check comes at once";
  EXPECT_FALSE(gone(fresh));

  now = (start_ + 24h).time_since_epoch();  // fresh is now a day and an hour old
  ASSERT_TRUE(runUntil([&] { return gone(fresh); })) << "a later tick checks again";

  stop.raise();
  ASSERT_TRUE(runUntil([&] { return ended; }, 1s));
  const auto late = fileAt("late", start_ - 48h);
  io.run_for(200ms);
  EXPECT_FALSE(gone(late)) << "no check after the stop";
}

TEST_F(FileCleanupTask, AStopDuringTheWaitEndsTheTaskAtOnce) {
  // With ten minutes to the next tick, an end within one second can only come from the stop.
  start(10min);
  io.run_for(50ms);  // the first check is done, the task waits for the next tick
  EXPECT_FALSE(ended);
  stop.raise();
  EXPECT_TRUE(runUntil([&] { return ended; }, 1s));
}

}  // namespace
}  // namespace orvane
