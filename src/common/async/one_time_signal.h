// A signal that is raised once and stays raised; any number of coroutines can wait for it.
// Raising closes an empty channel, which completes every pending and later receive.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/as_tuple.h"

namespace orvane {

class OneTimeSignal {
 public:
  explicit OneTimeSignal(boost::asio::any_io_executor executor) : channel_(executor, 0) {}

  void raise() {
    if (raised_) return;
    raised_ = true;
    channel_.close();
  }

  bool raised() const { return raised_; }

  // Completes when the signal is raised (at once if it already is).
  boost::asio::awaitable<void> wait() {
    if (raised_) co_return;
    co_await channel_.async_receive(asTuple);
  }

  // Waits for the signal or for `limit`, whichever comes first; true when it was raised.
  template <class Rep, class Period>
  boost::asio::awaitable<bool> waitFor(std::chrono::duration<Rep, Period> limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (raised_) co_return true;
    boost::asio::steady_timer timer(channel_.get_executor(), limit);
    co_await (wait() || timer.async_wait(asTuple));
    co_return raised_;
  }

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> channel_;
  bool raised_ = false;
};

}  // namespace orvane
