// Wakes one coroutine that sleeps between bursts of work. A wake-up with nobody asleep is
// kept for the next sleep, so the sleeper re-checks its work after waking, and a spurious
// wake-up costs one look.
//
// A channel rather than a timer's cancellation: the channel resumes the sleeper by posting
// through its executor, so on the batching executor it runs in the same pass of the loop as
// the code that woke it, while a cancelled timer's completion waits for the next pass (and
// one more poll of the reactor).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace orvane {

class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  void wake() { channel_.try_send(boost::system::error_code{}); }

  // Forgets a wake-up kept for the next sleep. Only while nobody sleeps.
  void forget() { channel_.reset(); }

  // Completes at the next wake-up, or at once if one came since the last sleep.
  auto sleep() { return channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)); }

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> channel_;
};

}  // namespace orvane
