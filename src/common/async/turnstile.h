// Lets one task at a time through a stretch of work; the others wait in the order they came.
// The one way to run work one at a time in order: work whose cost is its memory (a whole file
// read and encoded, of which any number side by side would hold any number at once), work
// whose order matters (outgoing messages, stream frames, senders waiting for room).
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "common/async/as_tuple.h"

namespace orvane {

class Turnstile {
 public:
  // Held while a task is through; the next one goes through when it is dropped.
  class Turn {
   public:
    explicit Turn(Turnstile* owner) : owner_(owner) {}
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (owner_) owner_->token_.try_send(boost::system::error_code{});
    }

   private:
    Turnstile* owner_;
  };

  // The one token lies in a channel of capacity 1: taking it is a turn, putting it back
  // wakes the longest waiter.
  explicit Turnstile(boost::asio::any_io_executor executor) : token_(std::move(executor), 1) {
    token_.try_send(boost::system::error_code{});
  }
  Turnstile(const Turnstile&) = delete;
  Turnstile& operator=(const Turnstile&) = delete;

  boost::asio::awaitable<Turn> enter() {
    co_await token_.async_receive(asTuple);
    co_return Turn(this);
  }

  // A turn at once when nobody is through, else nothing: for work that whoever is through
  // takes on as well, so that there is no need to wait for it.
  std::optional<Turn> tryEnter() {
    bool taken = false;
    token_.try_receive([&taken](boost::system::error_code) { taken = true; });
    if (!taken) return std::nullopt;
    return Turn(this);
  }

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> token_;
};

}  // namespace orvane
