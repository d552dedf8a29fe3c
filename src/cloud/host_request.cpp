/*
 * Runs one request from the cloud host on the bus and sends the outcome back under the same
 * request id, a bus error included.
 */
#include "cloud/host_request.h"

#include "bus/bus_call.h"
#include "cloud/send_ws.h"
#include "common/logger.h"

namespace orvane {

JsonObject hostResponse(const std::string& reqID, const Envelope& reply) {
  JsonObject response;
  response.set("kind", "response").set("request_id", reqID);
  if (reply.Error) {
    response.set("status", "error").set("error", errorToJson(*reply.Error));
  } else {
    response.set("status", "ok").setRaw("result", reply.Result);
  }
  return response;
}

// The strings and params are taken by value so that they live on across each co_await; bridge is
// only referenced and must outlive the coroutine.
boost::asio::awaitable<void> handleHostRequest(Bridge& bridge, std::string reqID,
                                               std::string method, RawJson params) {
  const Envelope reply = co_await callBus(bridge, std::move(method), std::move(params));
  const Status sent = co_await sendWS(bridge, hostResponse(reqID, reply));
  if (!sent)
    log::warn("failed to send ws response", {{"req", reqID}, {"err", sent.error().text()}});
}

}  // namespace orvane
