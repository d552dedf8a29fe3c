// The bus output's queue as values: frames and written bytes in, what to write next and who
// may go on out, with no pipe, no thread and no sleep.
#include "bus/output_queue.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The wait for these bytes has ended, and they were written.
bool written(const std::optional<Status>& flushed) {
  return flushed && *flushed;
}

// Writes everything the queue names, as a writer whose bus takes it all would.
OutputQueue::Release writeAll(OutputQueue& queue) {
  OutputQueue::Release last;
  for (std::string_view bytes = queue.nextWrite(); !bytes.empty(); bytes = queue.nextWrite()) {
    last = queue.wrote(bytes.size());
  }
  return last;
}

TEST(OutputQueueOrder, FramesLeaveInOrderAndWhatComesDuringAWriteJoinsTheNext) {
  OutputQueue queue(1000);
  EXPECT_TRUE(queue.idle());
  EXPECT_EQ(queue.nextWrite(), "");
  ASSERT_TRUE(queue.push("a1"));
  EXPECT_FALSE(queue.idle());
  ASSERT_TRUE(queue.push("b22"));
  EXPECT_EQ(queue.queuedTotal(), 5u) << "where the last frame queued ends";
  EXPECT_EQ(queue.nextWrite(), "a1b22");

  // The bus takes part of the batch; what is queued meanwhile waits for the next one.
  (void)queue.wrote(3);
  ASSERT_TRUE(queue.push("c3"));
  EXPECT_EQ(queue.nextWrite(), "22");
  (void)queue.wrote(2);
  EXPECT_FALSE(queue.idle());
  EXPECT_EQ(queue.nextWrite(), "c3");
  (void)queue.wrote(2);
  EXPECT_TRUE(queue.idle());
  EXPECT_EQ(queue.nextWrite(), "");
  EXPECT_TRUE(written(queue.flushedTo(queue.queuedTotal())));
}

TEST(OutputQueueRoom, ProducersQueueWithinTheLimitAndRoomOpensOnceBelowIt) {
  OutputQueue queue(10);
  ASSERT_TRUE(queue.push(std::string(6, 'x')));
  EXPECT_TRUE(queue.roomForNewcomer());
  ASSERT_TRUE(queue.push(std::string(6, 'y')));  // queued with room: the limit plus one frame
  EXPECT_FALSE(queue.hasRoom());
  EXPECT_FALSE(queue.roomForNewcomer());
  ASSERT_TRUE(queue.push("z")) << "a frame is queued, room or not: the limit is for who waits";

  queue.roomWaitBegan();
  EXPECT_EQ(queue.nextWrite().size(), 13u);
  EXPECT_FALSE(queue.wrote(2).room) << "11 still wait: above the limit";
  const auto opened = queue.wrote(1);
  EXPECT_TRUE(opened.room) << "back within the limit: the first in line may go on";
  EXPECT_FALSE(opened.flushed);
  EXPECT_FALSE(opened.failure);
  EXPECT_FALSE(queue.wrote(5).room) << "there was room already";
}

TEST(OutputQueueRoom, RoomGoesFirstComeFirstServed) {
  OutputQueue queue(4);
  ASSERT_TRUE(queue.push("12345"));
  queue.roomWaitBegan();  // the first producer in line
  EXPECT_EQ(queue.nextWrite(), "12345");
  EXPECT_TRUE(queue.wrote(5).room);
  EXPECT_TRUE(queue.hasRoom());
  EXPECT_FALSE(queue.roomForNewcomer())
      << "room is the waiting producer's first: a newcomer waits behind it";
  queue.roomWaitEnded();
  EXPECT_TRUE(queue.roomForNewcomer());
}

TEST(OutputQueueRoom, NobodyIsWokenForRoomWhenNobodyWaits) {
  OutputQueue queue(4);
  ASSERT_TRUE(queue.push("12345"));
  EXPECT_FALSE(writeAll(queue).any());
  EXPECT_TRUE(queue.roomForNewcomer());
}

TEST(OutputQueueFlush, WaitersGoOnOnceTheNearestEndTheyWaitForIsWritten) {
  OutputQueue queue(1000);
  ASSERT_TRUE(queue.push("aaaa"));
  const uint64_t first = queue.queuedTotal();
  ASSERT_TRUE(queue.push("bbbb"));
  const uint64_t second = queue.queuedTotal();
  for (uint64_t end : {second, first}) {
    EXPECT_FALSE(queue.flushedTo(end));
    queue.flushWanted(end);
  }
  EXPECT_EQ(queue.nextWrite(), "aaaabbbb");
  EXPECT_FALSE(queue.wrote(3).flushed);
  EXPECT_TRUE(queue.wrote(2).flushed) << "the first frame is out";
  EXPECT_TRUE(written(queue.flushedTo(first)));
  EXPECT_FALSE(queue.flushedTo(second));
  EXPECT_FALSE(queue.wrote(1).flushed) << "the second's waiter has not asked again yet";
  queue.flushWanted(second);
  EXPECT_TRUE(queue.wrote(2).flushed);
  EXPECT_TRUE(written(queue.flushedTo(second)));
}

// A failed write ends the output: what it took and everything after never reaches the bus,
// what went out before it did, and every waiter goes on to hear of it.
TEST(OutputQueueFailure, AFailedWriteLosesWhatIsLeftAndLetsEveryWaiterGoOn) {
  OutputQueue queue(4);
  ASSERT_TRUE(queue.push("first"));
  EXPECT_FALSE(writeAll(queue).any());
  ASSERT_TRUE(queue.push("second"));
  const uint64_t secondEnd = queue.queuedTotal();
  ASSERT_TRUE(queue.push("third"));
  queue.roomWaitBegan();
  queue.flushWanted(secondEnd);
  EXPECT_EQ(queue.nextWrite(), "secondthird");

  const auto released = queue.failed(Error("write /dev/stdout: broken pipe"));
  EXPECT_TRUE(released.room);
  EXPECT_TRUE(released.flushed);
  ASSERT_TRUE(released.failure);
  EXPECT_EQ(released.failure->text(), "write /dev/stdout: broken pipe");
  EXPECT_FALSE(queue.failed(Error("again")).any()) << "the handler hears of one failure";

  struct Case {
    uint64_t end;
    bool lost;
  };
  for (const auto& [end, lost] : {Case{5, false}, Case{6, true}, Case{secondEnd, true}}) {
    EXPECT_EQ(queue.failureBefore(end).has_value(), lost) << "a frame ending at " << end;
  }
  const auto flushed = queue.flushedTo(secondEnd);
  ASSERT_TRUE(flushed);
  EXPECT_FALSE(*flushed);
  EXPECT_TRUE(queue.hasRoom()) << "the producer in line goes on, to fail when it queues";
  EXPECT_TRUE(queue.idle());
  EXPECT_EQ(queue.nextWrite(), "");
  const Status later = queue.push("fourth");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace orvane
