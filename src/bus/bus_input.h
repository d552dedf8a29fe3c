// The frames the bus sends us, as the stdio loop takes them: one at a time, in the order
// they came, each one decoded or the error that ended the input.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "bus/envelope.h"
#include "common/error.h"

namespace orvane {

class BusInput {
 public:
  virtual ~BusInput() = default;

  // The next envelope, or the error that ended reading (after which nothing more comes);
  // nothing when no whole frame is at hand. Taking the frames of a batch this way costs no
  // coroutine call per frame.
  virtual std::optional<Result<Envelope>> takeArrived() = 0;
  // Waits until takeArrived may have something to give.
  virtual boost::asio::awaitable<void> arrival() = 0;
};

}  // namespace orvane
