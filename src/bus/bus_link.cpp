#include "bus/bus_link.h"

#include <cstdint>

#include "bus/frame.h"
#include "common/links/link_error.h"

namespace orvane {
namespace {

// Made once there is room, and out of the coroutines, so that no frame's text lives in a
// coroutine frame while it waits. Fails as the link fails: a frame too large for the bus, or an
// output that can no longer be written.
Status queueFrame(BusOutput& out, const Envelope& envelope) {
  auto frame = encodeFrame(envelope);
  if (!frame) return Error(frame.error().text(), LinkErrc::tooLarge);
  if (Status queued = out.queue(*frame); !queued) return writeFailedError(queued.error());
  return {};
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
  // Room is looked at here first: most frames find it, and awaiting would cost a frame.
  if (!out.roomNow()) co_await out.waitForRoom();
  co_return queueFrame(out, envelope);
}

boost::asio::awaitable<Status> BusLink::send(const Envelope& envelope) {
  const Status queued = co_await queue(envelope);
  if (!queued) co_return queued;
  const Status written = co_await out.flushed();
  if (!written) co_return writeFailedError(written.error());
  co_return Status{};
}

void BusLink::startCall(std::string id, std::string method, RawJson params,
                        std::optional<std::chrono::steady_clock::duration> limit,
                        CallCompletion completion) {
  const Status queued = queueFrame(out, newRequest(id, std::move(method), std::move(params)));
  if (!queued) {
    ReplyTable<Envelope>::complete(executor, std::move(completion), queued.error());
    return;
  }
  // Marked with where the request ends in the output: a failed write ends the calls whose
  // requests it took with it, and those only.
  // A call without a limit is filed with its deadline not started, which never starts.
  using Deadline = ReplyTable<Envelope>::Deadline;
  pending.add(std::move(id), limit.value_or(std::chrono::steady_clock::duration::zero()),
              out.queuedBytes(), std::move(completion),
              limit ? Deadline::startsNow : Deadline::startsLater);
}

void BusLink::awaitAnotherReply(std::string id, CallCompletion completion) {
  pending.add(std::move(id), std::chrono::steady_clock::duration::zero(), out.queuedBytes(),
              std::move(completion), ReplyTable<Envelope>::Deadline::startsLater);
}

std::string_view busCallErrorCode(const Error& failure) {
  return isLinkError(failure, LinkErrc::callLimit) ? "BUS_TIMEOUT" : "BUS_WRITE_FAILED";
}

}  // namespace orvane
