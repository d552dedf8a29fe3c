// Time as it passes for the peers: CLOCK_BOOTTIME, which goes on counting while the machine is
// suspended, where the steady clock (CLOCK_MONOTONIC) stops. A deadline of the protocol's
// (a ping every 15 s, a read within 45 s) that a sleeping laptop slept through has passed for
// the peer, and must have passed for us when the machine wakes.
#pragma once

#include <time.h>

#include <chrono>

namespace orvane {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace orvane
