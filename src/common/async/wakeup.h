// Wakes a coroutine that sleeps between bursts of work (or, with wakeAll, every one asleep).
// A wake-up with nobody asleep is kept for the next sleep, so the sleeper re-checks its work
// after waking, and a spurious wake-up costs one look. The one way the loop's coroutines are
// woken by other code of the loop.
//
// A channel rather than a timer's cancellation: the channel resumes the sleeper by posting
// through its executor, so on the batching executor it runs in the same pass of the loop as
// the code that woke it, while a cancelled timer's completion waits for the next pass (and
// one more poll of the reactor).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace orvane {

class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  void wake() { channel_.try_send(); }

  // Wakes every sleeper, for work that any number wait on (producers waiting for room in a
  // queue); each looks again for itself. One wake-up is kept for the next sleep, which then
  // costs one look.
  void wakeAll() {
    while (channel_.try_send()) {
    }
  }

  // Forgets a wake-up kept for the next sleep. Only while nobody sleeps.
  void forget() { channel_.reset(); }

  // Calls `handler()` at the next wake-up, or soon if one came since the last sleep. A
  // payload-less channel completes with nothing, or with an error when it is cancelled or
  // destroyed: either way the sleeper wakes and looks again.
  template <class Handler>
  void whenWoken(Handler handler) {
    channel_.async_receive([handler = std::move(handler)](auto&&...) mutable { handler(); });
  }

  // Completes at the next wake-up, or at once if one came since the last sleep.
  auto sleep() {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto sleeper) { whenWoken(std::move(sleeper)); }, boost::asio::use_awaitable);
  }

 private:
  // Without a payload: the channel then counts wake-ups instead of keeping a queue of them,
  // which would allocate for every wake-up.
  boost::asio::experimental::channel<void()> channel_;
};

}  // namespace orvane
