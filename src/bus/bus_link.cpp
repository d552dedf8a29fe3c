#include "bus/bus_link.h"

#include "bus/frame.h"

namespace orvane {

boost::asio::awaitable<Status> writeToBus(BusLink& bus, const Envelope& envelope) {
  Status queued;
  {
    // The frame's text is not kept in the coroutine's frame while it waits for room.
    auto frame = encodeFrame(envelope);
    queued = frame ? bus.out.queue(*frame) : Status(frame.error());
  }
  if (!queued) co_return queued;
  co_await bus.out.waitForRoom();
  co_return Status{};
}

}  // namespace orvane
