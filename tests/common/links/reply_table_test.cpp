#include "common/links/reply_table.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Table = ReplyTable<int>;

Table makeTable(boost::asio::io_context& io) {
  return Table(io.get_executor(), [](Table::Clock::duration limit) {
    return Error(
        "timed out after " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
        " ms");
  });
}

struct CallOutcome {
  std::optional<Result<int>> result;
  Table::Completion catcher() {
    return [this](Result<int> got) { result = std::move(got); };
  }
};

TEST(ReplyTable, AnswerEndsTheCallOnceAndLateAnswersAreDropped) {
  boost::asio::io_context io;
  Table table = makeTable(io);
  CallOutcome call;
  table.add("r1", 1s, 0, call.catcher());
  EXPECT_TRUE(table.deliver("r1", 7));
  EXPECT_FALSE(call.result) << "completions run from the loop, not inside deliver";
  EXPECT_FALSE(table.deliver("r1", 8));
  io.run_for(100ms);
  ASSERT_TRUE(call.result && *call.result);
  EXPECT_EQ(**call.result, 7);
  EXPECT_EQ(table.size(), 0u);
}

TEST(ReplyTable, DeadlinesEndCallsInTheirOrderAndAReusedIdEndsTheOlderCall) {
  boost::asio::io_context io;
  Table table = makeTable(io);
  CallOutcome slow, fast, replaced, replacing;
  table.add("slow", 400ms, 0, slow.catcher());
  table.add("fast", 20ms, 0, fast.catcher());
  table.add("same", 10s, 0, replaced.catcher());
  table.add("same", 10s, 0, replacing.catcher());
  io.run_for(100ms);
  ASSERT_TRUE(fast.result);
  EXPECT_EQ(fast.result->error().text(), "timed out after 20 ms");
  EXPECT_FALSE(slow.result);
  ASSERT_TRUE(replaced.result);
  EXPECT_EQ(replaced.result->error().text(), "timed out after 10000 ms");
  EXPECT_FALSE(replacing.result);
  io.run_for(1s);
  ASSERT_TRUE(slow.result);
  EXPECT_FALSE(*slow.result);
}

// A request that waits long in a full queue must not time out before it was even sent.
TEST(ReplyTable, ALaterDeadlineCountsFromWhenItStarts) {
  boost::asio::io_context io;
  Table table = makeTable(io);
  CallOutcome call;
  table.add("r1", 20ms, 0, call.catcher(), Table::Deadline::startsLater);
  std::this_thread::sleep_for(60ms);
  io.poll();
  EXPECT_FALSE(call.result);
  EXPECT_TRUE(table.contains("r1"));

  const auto started = Table::Clock::now();
  table.startDeadline("r1");
  io.restart();
  io.run_for(1s);
  ASSERT_TRUE(call.result);
  EXPECT_FALSE(*call.result);
  EXPECT_GE(Table::Clock::now() - started, 20ms);
}

}  // namespace
}  // namespace orvane
