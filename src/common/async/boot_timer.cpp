#include "common/async/boot_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <boost/asio/use_awaitable.hpp>

#include "common/async/as_tuple.h"

namespace orvane {

Result<BootTimer> BootTimer::make(boost::asio::any_io_executor executor) {
  const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Error::fromErrno("timerfd_create", "CLOCK_BOOTTIME", errno);
  boost::system::error_code ec;
  boost::asio::posix::stream_descriptor descriptor(executor);
  descriptor.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return Error("timer: " + ec.message());
  }
  return BootTimer(std::move(descriptor));
}

void BootTimer::expireAt(BootClock::time_point when) {
  using namespace std::chrono;
  // An expiry of zero would disarm the timer; the earliest time there is stands for the past.
  const auto since = std::max(when.time_since_epoch(), BootClock::duration(1));
  const auto secs = duration_cast<seconds>(since);
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(secs.count());
  expiry.it_value.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
  ::timerfd_settime(descriptor_.native_handle(), TFD_TIMER_ABSTIME, &expiry, nullptr);
}

boost::asio::awaitable<void> BootTimer::wait() {
  auto [ec] =
      co_await descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read, asTuple);
  // The expiry count, taken so that the descriptor is not readable again until it fires anew.
  uint64_t expirations = 0;
  if (!ec) (void)::read(descriptor_.native_handle(), &expirations, sizeof expirations);
}

void BootTimer::cancel() {
  boost::system::error_code ignored;
  descriptor_.cancel(ignored);
}

}  // namespace orvane
