// The connection's write queue as values: events in, the writer's next action out, with no
// socket and no sleep.
#include "cloud/write_queue.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Queue = WriteQueue<int>;  // a message's waiter is its number here
using WriteKind = Queue::Next::Kind;

// What the writer would write next and whether it holds its packets.
std::pair<std::string, bool> nextWrite(const Queue& queue) {
  const auto next = queue.next();
  EXPECT_EQ(next.kind, WriteKind::write);
  return next.kind == WriteKind::write ? std::pair(*next.text, next.hold) : std::pair("", false);
}

TEST(WriteQueueOrder, WritesInOrderHoldingWhileMoreFollow) {
  Queue queue(1000);
  EXPECT_EQ(queue.next().kind, WriteKind::sleep);
  queue.push("a", 1);
  queue.push("b", 2);
  queue.push("c", 3);
  // The last message queued leaves without holding, and takes what was held with it.
  for (const auto& [text, hold, waiter] :
       {std::tuple("a", true, 1), std::tuple("b", true, 2), std::tuple("c", false, 3)}) {
    EXPECT_EQ(nextWrite(queue), std::pair(std::string(text), hold));
    queue.writeBegins();
    EXPECT_EQ(queue.writeEnded().entry.waiter, waiter);
  }
  EXPECT_EQ(queue.next().kind, WriteKind::sleep);
  EXPECT_EQ(queue.queuedBytes(), 0u);
}

TEST(WriteQueueRoom, SendersWaitAboveTheLimitAndRoomOpensOnceBelowIt) {
  Queue queue(10);
  queue.push(std::string(6, 'x'), 1);
  EXPECT_TRUE(queue.hasRoom());
  queue.push(std::string(6, 'y'), 2);  // pushed with room: the limit plus one message
  EXPECT_FALSE(queue.hasRoom());
  queue.writeBegins();
  const auto first = queue.writeEnded();
  EXPECT_TRUE(first.roomOpened) << "below the limit again: a waiting sender may go on";
  EXPECT_TRUE(queue.hasRoom());
  queue.writeBegins();
  EXPECT_FALSE(queue.writeEnded().roomOpened) << "there was room already";
}

TEST(WriteQueueEnd, ACleanEndWritesWhatIsQueuedThenTheCloseFrame) {
  Queue queue(1000);
  queue.push("a", 1);
  queue.finish();
  EXPECT_EQ(nextWrite(queue), std::pair(std::string("a"), false));
  queue.writeBegins();
  (void)queue.writeEnded();
  EXPECT_FALSE(queue.finished());
  EXPECT_EQ(queue.next().kind, WriteKind::closeFrame);
  queue.closeFrameEnded();
  EXPECT_TRUE(queue.finished());
  EXPECT_EQ(queue.next().kind, WriteKind::sleep);
}

TEST(WriteQueueEnd, ClosingGivesBackWhatNeverWentOutButTheWriteUnderWay) {
  Queue queue(1000);
  queue.push("a", 1);
  queue.push("b", 2);
  queue.push("c", 3);
  queue.writeBegins();  // "a" is being written: its text must stay
  const auto lost = queue.close();
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].waiter, 2);
  EXPECT_EQ(lost[1].waiter, 3);
  EXPECT_EQ(queue.writeEnded().entry.text, "a");
  EXPECT_EQ(queue.next().kind, WriteKind::stop);
  EXPECT_TRUE(queue.finished());
}

// A message in pieces is one entry however many frames it takes: it never holds its packets,
// and closing between two of its frames leaves it with the writer, which still holds a piece.
TEST(WriteQueuePieces, AMessageInPiecesStaysTheWritersUntilItEnds) {
  struct NoPieces final : MessagePieces {
    boost::asio::awaitable<Result<Piece>> next() override { co_return Piece{}; }
  };
  Queue queue(1000);
  queue.push(OutboundMessage("head", std::make_shared<NoPieces>()), 1);
  queue.push("after", 2);
  const auto next = queue.next();
  ASSERT_EQ(next.kind, WriteKind::write);
  EXPECT_NE(next.rest, nullptr);
  EXPECT_FALSE(next.hold) << "frames of a file are large: nothing to gain by holding them";

  queue.writeBegins();
  const auto lost = queue.close();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].waiter, 2);
  const auto written = queue.writeEnded();
  EXPECT_EQ(written.entry.waiter, 1);
  EXPECT_EQ(written.entry.text, "head");
  EXPECT_EQ(queue.queuedBytes(), 0u);
}

}  // namespace
}  // namespace orvane
