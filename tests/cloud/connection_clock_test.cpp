// One connection's clock as values: the time and what happened in, what is due out, with a
// fake clock and no sleep.
#include "cloud/connection_clock.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionClock::Action::Kind;
using Action = ConnectionClock::Action;

constexpr ConnectionClock::Timings kTimings{15s, 45s, 45s};
const ConnectionClock::TimePoint t0 = ConnectionClock::TimePoint(100h);

Action sleepUntil(ConnectionClock::TimePoint when) {
  return {Kind::sleep, when};
}

TEST(ConnectionClockPing, PingsKeepTheirRhythmAndAnswersKeepTheConnection) {
  ConnectionClock clock(kTimings, t0);
  EXPECT_EQ(clock.next(t0), sleepUntil(t0 + 15s));
  for (int i = 1; i <= 10; ++i) {
    const auto tick = t0 + i * 15s;
    EXPECT_EQ(clock.next(tick).kind, Kind::ping) << i;
    clock.pingQueued(tick);
    clock.messageRead(tick + 20ms);  // the pong
    EXPECT_EQ(clock.next(tick + 20ms), sleepUntil(tick + 15s)) << i;
  }
}

TEST(ConnectionClockPing, ALateWakeUpDropsTheTicksItMissed) {
  ConnectionClock clock(kTimings, t0);
  clock.messageRead(t0 + 40s);
  const auto late = t0 + 40s;  // three ticks late, the read deadline not yet passed
  EXPECT_EQ(clock.next(late).kind, Kind::ping);
  clock.pingQueued(late);
  EXPECT_EQ(clock.next(late), sleepUntil(late + 15s)) << "one ping, not three back to back";
}

TEST(ConnectionClockReadDeadline, SilenceForTheDeadlineClosesOnlyThen) {
  ConnectionClock clock(kTimings, t0);
  for (const auto tick : {t0 + 15s, t0 + 30s}) {
    ASSERT_EQ(clock.next(tick).kind, Kind::ping);
    clock.pingQueued(tick);  // never answered
  }
  EXPECT_EQ(clock.next(t0 + 30s), sleepUntil(t0 + 45s)) << "the deadline before the third ping";
  EXPECT_EQ(clock.next(t0 + 45s).kind, Kind::closeForReadDeadline);
  clock.messageRead(t0 + 44s);  // one message in time renews it
  EXPECT_EQ(clock.next(t0 + 45s).kind, Kind::ping);
}

// A machine that slept through the deadlines (the boot clock went on, the process did not)
// closes the connection at once when it wakes, rather than pinging a peer that has gone.
TEST(ConnectionClockReadDeadline, WakingFromASuspendFindsTheDeadlinePassed) {
  ConnectionClock clock(kTimings, t0);
  clock.messageRead(t0 + 10s);
  EXPECT_EQ(clock.next(t0 + 10s), sleepUntil(t0 + 15s));
  const auto awake = t0 + 10s + 2h;  // the timer set for t0 + 15 s fires on waking
  EXPECT_EQ(clock.next(awake).kind, Kind::closeForReadDeadline);
}

TEST(ConnectionClockWriteLimit, OnlyAWriteUnderWayRunsOutOfTime) {
  constexpr ConnectionClock::Timings quickWrites{15s, 45s, 10s};
  ConnectionClock clock(quickWrites, t0);
  clock.writeBegan(t0 + 1s);
  EXPECT_EQ(clock.due(), t0 + 11s) << "the write's limit comes before the ping";
  EXPECT_EQ(clock.next(t0 + 10s), sleepUntil(t0 + 11s));
  EXPECT_EQ(clock.next(t0 + 11s).kind, Kind::closeForWriteLimit);
  clock.writeEnded();
  EXPECT_EQ(clock.next(t0 + 11s), sleepUntil(t0 + 15s)) << "idle: nothing to run out";
  // Each frame of a message in pieces is a write with the whole limit to itself.
  clock.writeBegan(t0 + 12s);
  clock.writeEnded();
  clock.writeBegan(t0 + 14s);
  EXPECT_EQ(clock.next(t0 + 23s).kind, Kind::ping);
  EXPECT_EQ(clock.next(t0 + 24s).kind, Kind::closeForWriteLimit);
}

// Our pings wait behind a message in pieces; while its frames go out the cloud host cannot
// answer them, and the read deadline counts from the last frame.
TEST(ConnectionClockReadDeadline, FramesOfAMessageInPiecesHoldItOff) {
  ConnectionClock clock(kTimings, t0);
  for (auto at = t0 + 5s; at < t0 + 3min; at += 5s) {
    clock.writeBegan(at);
    clock.writeEnded();
    clock.framesHoldPingsBack(at + 1s);
    const auto next = clock.next(at + 1s);
    EXPECT_NE(next.kind, Kind::closeForReadDeadline);
    if (next.kind == Kind::ping) clock.pingQueued(at + 1s);
  }
}

}  // namespace
}  // namespace orvane
