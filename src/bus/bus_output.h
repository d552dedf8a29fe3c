// The frames we send the bus: queued whole and in order without blocking the loop, bounded
// by back-pressure (producers wait for room), and failing fast once the bus is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"

namespace orvane {

class BusOutput {
 public:
  // Above this many queued bytes, producers wait for room.
  static constexpr size_t kDefaultLimit = 64 * 1024 * 1024;

  virtual ~BusOutput() = default;

  // Queues one whole frame and returns at once. Fails without queueing once an earlier
  // write has failed: the bus is gone and nothing more can reach it.
  virtual Status queue(std::string_view frame) = 0;

  // Bytes queued so far: right after queue(), where the frame just queued ends.
  virtual uint64_t queuedBytes() const = 0;

  // The write error, if the output failed before the first `end` bytes had all been written:
  // what ends there never reached the bus and never will.
  virtual std::optional<Error> failureBefore(uint64_t end) const = 0;

  // Called on the loop with the write error once, when a write fails.
  virtual void onFailure(std::function<void(const Error&)> handler) = 0;

  // Waits while more than the limit is queued. Call after queue() to pass the pressure on.
  virtual boost::asio::awaitable<void> waitForRoom() = 0;

  // Waits until everything queued so far has been written; the write error if it failed.
  virtual boost::asio::awaitable<Status> flushed() = 0;

  virtual bool full() const = 0;

  // Blocks until everything queued has been written, the output failed or `limit` passed;
  // true when everything was written. For the last moments before the process exits, once
  // the loop has stopped.
  virtual bool drain(std::chrono::steady_clock::duration limit) = 0;
};

}  // namespace orvane
