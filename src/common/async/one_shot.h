// A slot for one value that one coroutine awaits: offering never blocks, a second offer is
// dropped, and the wait can be bounded. It costs one timer, one channel and no extra
// coroutine frames, which matters on the per-request paths where thousands may wait at once.
//
// The waiter is resumed through its executor (a channel), not by cancelling its timer: on
// the batching executor that runs it in the same pass of the loop as the code that offered
// the value, while a cancelled timer's completion waits for the next pass and one more poll
// of the reactor. The timer only ends a wait that has run out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "common/async/wakeup.h"

namespace orvane {

template <class T>
class OneShot {
 public:
  explicit OneShot(boost::asio::any_io_executor executor)
      : deadline_(executor), wakeup_(executor) {}

  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Keeps `value` unless one is already there; true when it was kept.
  bool offer(T value) {
    if (value_) return false;
    value_ = std::move(value);
    wakeup_.wake();
    return true;
  }

  bool holdsValue() const { return value_.has_value(); }

  // Drops a value nobody took, for a slot used again. Only while nobody waits.
  void clear() { value_.reset(); }

  // Ends a bounded wait at once, without a value: the waiter looks again at why it waits.
  void wake() { wakeup_.wake(); }

  // The value, or nothing when `limit` passes first or wake() is called.
  boost::asio::awaitable<std::optional<T>> take(std::chrono::steady_clock::duration limit) {
    if (!value_) co_await waitFor(limit);
    co_return takeValue();
  }

  // Waits while no value is there, until one is offered, `limit` passes or wake() is called,
  // and leaves the value for takeValue(). Not a coroutine: a caller on the per-request path
  // awaits it without a frame of ours.
  auto waitFor(std::chrono::steady_clock::duration limit) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this, limit](auto waiter) {
          wakeup_.forget();  // a wake-up meant for an earlier wait, or for a value already taken
          deadline_.expires_after(limit);
          // The timer's callback may run after this slot is gone (a completion already queued
          // when it was destroyed): it looks through `alive_` first.
          deadline_.async_wait(
              [this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code& ec) {
                if (!ec && !alive.expired()) wakeup_.wake();
              });
          wakeup_.whenWoken([this, waiter = std::move(waiter)]() mutable {
            deadline_.cancel();
            std::move(waiter)();
          });
        },
        boost::asio::use_awaitable);
  }

  std::optional<T> takeValue() { return std::exchange(value_, std::nullopt); }

  // The value, however long it takes.
  boost::asio::awaitable<T> take() {
    while (!value_) {
      co_await wakeup_.sleep();
    }
    T value = std::move(*value_);
    value_.reset();
    co_return value;
  }

 private:
  boost::asio::steady_timer deadline_;
  Wakeup wakeup_;
  std::optional<T> value_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane
