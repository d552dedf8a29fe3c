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

BusLink::BusLink(boost::asio::any_io_executor executor, BusOutput& out, IdSource& ids)
    : executor(executor),
      out(out),
      ids(ids),
      pending(executor, [](std::chrono::steady_clock::duration) { return busCallLimitError(); }) {
  // Calls whose requests went down with a failed write must not wait out their limit; the
  // others may still be answered.
  out.onFailure([this](const Error&) {
    pending.failWhere(
        [this](uint64_t requestEnd) { return this->out.failureBefore(requestEnd).has_value(); },
        [this](uint64_t requestEnd) {
          return writeFailedError(*this->out.failureBefore(requestEnd));
        });
  });
}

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

void BusLink::startCall(std::string method, RawJson params, CallCompletion completion) {
  std::string id = ids.next("host-");
  const Status queued = queueFrame(out, newRequest(id, std::move(method), std::move(params)));
  if (!queued) {
    ReplyTable<Envelope>::complete(executor, std::move(completion),
                                   writeFailedError(queued.error()));
    return;
  }
  // Marked with where the request ends in the output: a failed write ends the calls whose
  // requests it took with it, and those only.
  pending.add(std::move(id), timings.callLimit, out.queuedBytes(), std::move(completion));
}

std::string_view busCallErrorCode(const Error& failure) {
  return isLinkError(failure, LinkErrc::callLimit) ? "BUS_TIMEOUT" : "BUS_WRITE_FAILED";
}

}  // namespace orvane
