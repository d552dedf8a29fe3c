// A timer on the boot clock (see boot_clock.h): a timerfd of CLOCK_BOOTTIME, waited on by the
// loop's reactor. Unlike Asio's timers, which wait on the steady clock, it fires as soon as
// the machine wakes from a suspend that outlasted it. Setting a new expiry while a wait is
// under way moves that wait; one timer serves a task that sleeps until whichever of its
// deadlines comes first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/error.h"
#include "common/time/boot_clock.h"

namespace orvane {

class BootTimer {
 public:
  // The timer's descriptor is made here; like every descriptor it may not be there to make.
  static Result<BootTimer> make(boost::asio::any_io_executor executor);

  BootTimer(BootTimer&&) = default;
  BootTimer& operator=(BootTimer&&) = default;

  // When the next wait completes; a time already past completes it at once.
  void expireAt(BootClock::time_point when);
  // Completes at the expiry, or early once cancel() is called.
  boost::asio::awaitable<void> wait();
  void cancel();

 private:
  explicit BootTimer(boost::asio::posix::stream_descriptor descriptor)
      : descriptor_(std::move(descriptor)) {}

  boost::asio::posix::stream_descriptor descriptor_;
};

}  // namespace orvane
