#include "bus/bus_call.h"

#include <chrono>
#include <cstdint>

#include "bus/frame.h"

namespace orvane {
namespace {

Envelope busRequest(const std::string& id, std::string method, RawJson params) {
  Envelope request;
  request.JSONRPC = "2.0";
  request.ID = id;
  request.Kind = kind::request;
  request.Method = std::move(method);
  request.Params = std::move(params);
  return request;
}

// Kept out of the coroutine so that the request does not live in its frame while it waits.
Status queueRequest(BusLink& bus, const std::string& id, std::string method, RawJson params) {
  auto frame = encodeFrame(busRequest(id, std::move(method), std::move(params)));
  if (!frame) return frame.error();
  return bus.out.queue(*frame);
}

}  // namespace

boost::asio::awaitable<Envelope> callBus(BusLink& bus, std::string method, RawJson params) {
  const std::string id = bus.ids.next("host-");
  auto mailbox = bus.pending.add(id);
  struct Unregister {
    BusLink& bus;
    const std::string& id;
    const std::shared_ptr<ReplyTable<Envelope>::Mailbox>& box;
    ~Unregister() { bus.pending.remove(id, box); }
  } unregister{bus, id, mailbox};

  const Status queued = queueRequest(bus, id, std::move(method), std::move(params));
  if (!queued) co_return newError(id, "BUS_WRITE_FAILED", queued.error().text());
  const uint64_t requestEnd = bus.out.queuedBytes();
  co_await bus.out.waitForRoom();

  // A failed write wakes every waiting call; only those whose request it took with it stop
  // waiting: the bus never saw them. The others may still be answered.
  const auto deadline = std::chrono::steady_clock::now() + bus.timings.callLimit;
  while (true) {
    if (auto failure = bus.out.failureBefore(requestEnd)) {
      co_return newError(id, "BUS_WRITE_FAILED", failure->text());
    }
    if (!mailbox->holdsValue()) {
      co_await mailbox->waitFor(deadline - std::chrono::steady_clock::now());
    }
    if (std::optional<Envelope> reply = mailbox->takeValue()) co_return std::move(*reply);
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return newError(id, "BUS_TIMEOUT", "pluginbus call timed out");
    }
  }
}

}  // namespace orvane
