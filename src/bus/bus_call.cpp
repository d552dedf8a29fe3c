#include "bus/bus_call.h"

#include <algorithm>

#include "bus/frame.h"
#include "common/clock.h"

namespace orvane {

std::string nextBusCallId() {
  static int64_t last = 0;
  last = std::max(unixNanos(), last + 1);
  return "host-" + std::to_string(last);
}

namespace {

// Kept out of the coroutine so that the request does not live in its frame while it waits.
Status writeRequest(Bridge& bridge, const std::string& id, std::string method, RawJson params) {
  Envelope request;
  request.JSONRPC = "2.0";
  request.ID = id;
  request.Kind = kind::request;
  request.Method = std::move(method);
  request.Params = std::move(params);
  return writeFrame(bridge.out, request);
}

}  // namespace

boost::asio::awaitable<Envelope> callBus(Bridge& bridge, std::string method, RawJson params) {
  const std::string id = nextBusCallId();
  auto mailbox = bridge.pending.add(id);
  struct Unregister {
    Bridge& bridge;
    const std::string& id;
    const std::shared_ptr<ReplyTable<Envelope>::Mailbox>& box;
    ~Unregister() { bridge.pending.remove(id, box); }
  } unregister{bridge, id, mailbox};

  const Status written = writeRequest(bridge, id, std::move(method), std::move(params));
  if (!written) co_return newError(id, "BUS_WRITE_FAILED", written.error().text());

  std::optional<Envelope> reply = co_await mailbox->take(bridge.timings.busCallLimit);
  if (!reply) co_return newError(id, "BUS_TIMEOUT", "pluginbus call timed out");
  co_return std::move(*reply);
}

}  // namespace orvane
