#include "bus/bus_link.h"

#include <cstdint>

#include "bus/frame.h"
#include "common/link_error.h"

namespace orvane {
namespace {

// Kept out of the coroutines so that the frame's text does not live in their frames while
// they wait.
Status queueFrame(BusOutput& out, const Envelope& envelope) {
  auto frame = encodeFrame(envelope);
  if (!frame) return frame.error();
  return out.queue(*frame);
}

}  // namespace

boost::asio::awaitable<Status> BusLink::queue(const Envelope& envelope) {
  const Status queued = queueFrame(out, envelope);
  if (!queued) co_return queued;
  co_await out.waitForRoom();
  co_return Status{};
}

boost::asio::awaitable<Status> BusLink::send(const Envelope& envelope) {
  const Status queued = co_await queue(envelope);
  if (!queued) co_return queued;
  co_return co_await out.flushed();
}

boost::asio::awaitable<Result<Envelope>> BusLink::call(std::string method, RawJson params) {
  PendingCall<Envelope> call(pending, ids.next("host-"));
  const Status queued =
      queueFrame(out, newRequest(call.id(), std::move(method), std::move(params)));
  if (!queued) co_return writeFailedError(queued.error());
  const uint64_t requestEnd = out.queuedBytes();
  co_await out.waitForRoom();

  // A failed write wakes every waiting call; only those whose request it took with it stop
  // waiting: the bus never saw them. The others may still be answered.
  const auto deadline = std::chrono::steady_clock::now() + timings.callLimit;
  while (true) {
    if (auto failure = out.failureBefore(requestEnd)) co_return writeFailedError(*failure);
    OneShot<Envelope>& mailbox = call.mailbox();
    if (!mailbox.holdsValue()) {
      co_await mailbox.waitFor(deadline - std::chrono::steady_clock::now());
    }
    if (std::optional<Envelope> reply = mailbox.takeValue()) co_return std::move(*reply);
    if (std::chrono::steady_clock::now() >= deadline) co_return busCallLimitError();
  }
}

std::string_view busCallErrorCode(const Error& failure) {
  return isLinkError(failure, LinkErrc::callLimit) ? "BUS_TIMEOUT" : "BUS_WRITE_FAILED";
}

}  // namespace orvane
