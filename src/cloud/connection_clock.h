// One connection's time, decided without I/O: given the time and what happened on the
// connection (a message read, a write begun or ended, a ping queued), what is due now: send
// the ping, close for the read deadline, close for the write limit, or sleep until a time.
// The connection's one watch task does what it says; no other task keeps the connection's
// time.
//
//   ping            every ping period, keeping the rhythm: after a late wake-up the ticks that
//                   were missed are dropped rather than sent back to back
//   read deadline   a data message must arrive within it of the last one (or of the start)
//   write limit     a write under way (a whole message, or one frame of a message in pieces)
//                   must end within it
//
// Times are on the boot clock, so a machine that slept through a deadline finds it passed
// when it wakes: the read deadline is looked at first, and a connection that may well be
// gone is closed (and dialled again) before a ping is sent into it.
#pragma once

#include <algorithm>
#include <optional>

#include "common/time/boot_clock.h"

namespace orvane {

class ConnectionClock {
 public:
  using TimePoint = BootClock::time_point;
  using Duration = BootClock::duration;

  struct Timings {
    Duration pingPeriod;
    Duration readDeadline;
    Duration writeLimit;
  };

  struct Action {
    enum class Kind {
      sleep,                 // nothing is due before `until`
      ping,                  // queue a ping, then tell pingQueued
      closeForReadDeadline,  // nothing was read within the read deadline
      closeForWriteLimit,    // the write under way outlasted the write limit
    };
    Kind kind = Kind::sleep;
    TimePoint until{};

    friend bool operator==(const Action&, const Action&) = default;
  };

  // The connection is up at `start`, which counts as its first read.
  ConnectionClock(const Timings& timings, TimePoint start)
      : timings_(timings), lastRead_(start), nextPing_(start + timings.pingPeriod) {}

  // ---- what happened ----
  void messageRead(TimePoint now) { lastRead_ = std::max(lastRead_, now); }
  // A frame of a message in pieces went out. Our pings wait behind such a message, so the
  // cloud host cannot answer them: while its frames go out, the silence is ours, and the read
  // deadline counts from the last of them.
  void framesHoldPingsBack(TimePoint now) { messageRead(now); }
  void writeBegan(TimePoint now) { writeBegan_ = now; }
  void writeEnded() { writeBegan_.reset(); }
  void pingQueued(TimePoint now) {
    nextPing_ += timings_.pingPeriod;
    if (nextPing_ <= now) nextPing_ = now + timings_.pingPeriod;
  }

  // ---- what is due ----
  Action next(TimePoint now) const {
    if (now >= readDue()) return {Action::Kind::closeForReadDeadline};
    if (writeBegan_ && now >= writeDue()) return {Action::Kind::closeForWriteLimit};
    if (now >= nextPing_) return {Action::Kind::ping};
    return {Action::Kind::sleep, due()};
  }

  // The first time at which next() answers other than sleep, while nothing else happens.
  TimePoint due() const {
    TimePoint first = std::min(nextPing_, readDue());
    if (writeBegan_) first = std::min(first, writeDue());
    return first;
  }

 private:
  TimePoint readDue() const { return lastRead_ + timings_.readDeadline; }
  TimePoint writeDue() const { return *writeBegan_ + timings_.writeLimit; }

  Timings timings_;
  TimePoint lastRead_;
  TimePoint nextPing_;
  std::optional<TimePoint> writeBegan_;
};

}  // namespace orvane
