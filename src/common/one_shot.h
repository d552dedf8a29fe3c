// A slot for one value that one coroutine awaits: offering never blocks, a second offer is
// dropped, and the wait can be bounded. It costs one timer and no extra coroutine frames,
// which matters on the per-request paths where thousands may wait at once.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {

template <class T>
class OneShot {
 public:
  explicit OneShot(boost::asio::any_io_executor executor) : wake_(std::move(executor)) {}

  // Keeps `value` unless one is already there; true when it was kept.
  bool offer(T value) {
    if (value_) return false;
    value_ = std::move(value);
    wake_.cancel();
    return true;
  }

  bool holdsValue() const { return value_.has_value(); }

  // Drops a value nobody took, for a slot used again. Only while nobody waits.
  void clear() { value_.reset(); }

  // Ends a bounded wait at once, without a value: the waiter looks again at why it waits.
  void wake() { wake_.cancel(); }

  // The value, or nothing when `limit` passes first or wake() is called.
  boost::asio::awaitable<std::optional<T>> take(std::chrono::steady_clock::duration limit) {
    if (!value_) {
      wake_.expires_after(limit);
      // An offer made while the timer's completion was already queued finds nothing left to
      // cancel; the value decides, not how the wait ended.
      co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    co_return std::exchange(value_, std::nullopt);
  }

  // The value, however long it takes.
  boost::asio::awaitable<T> take() {
    while (!value_) {
      wake_.expires_at(std::chrono::steady_clock::time_point::max());
      co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    T value = std::move(*value_);
    value_.reset();
    co_return value;
  }

 private:
  boost::asio::steady_timer wake_;
  std::optional<T> value_;
};

}  // namespace orvane
