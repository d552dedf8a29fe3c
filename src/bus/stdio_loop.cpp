/*
 * Greets the bus, then takes frames one at a time until the input ends or fails. Each frame goes
 * to the first taker that fits: the hello handshake, a caller waiting in `bridge.pending`, the
 * cloud link for events, or the request handlers.
 */
#include "bus/stdio_loop.h"

#include "bus/frame.h"
#include "bus/hello.h"
#include "bus/request_handlers.h"
#include "bus/stdin_frames.h"
#include "cloud/send_ws.h"
#include "common/clock.h"
#include "common/logger.h"
#include "config/config.h"

namespace orvane {
namespace {

bool isReply(const Envelope& envelope) {
  return envelope.Kind == kind::response || envelope.Kind == kind::error;
}

void acceptHelloReply(Bridge& bridge, const Envelope& reply) {
  // An error reply leaves helloReady down, and a repeated response changes nothing.
  if (reply.Kind != kind::response || bridge.helloReady.raised()) return;
  bridge.helloReady.raise();
  log::info("pluginbus handshake complete, caps granted");
}

// `ts` is the time of forwarding, not one taken from the event.
JsonObject plainEvent(const Envelope& event) {
  JsonObject message;
  message.set("kind", "event").set("method", event.Method).set("ts", unixSeconds());
  message.setRaw("params", event.Params);
  return message;
}

// Bus events go on to the cloud host as they are; one that cannot be sent is lost.
boost::asio::awaitable<void> passOnEvent(Bridge& bridge, const Envelope& event) {
  (void)co_await sendWS(bridge, plainEvent(event));
}

boost::asio::awaitable<void> route(Bridge& bridge, const Envelope& envelope) {
  if (isReply(envelope) && envelope.ID == kHelloId) {
    acceptHelloReply(bridge, envelope);
    co_return;
  }
  // A reply nobody waits for falls through to handleHostFrame, which ignores whatever is not a
  // request.
  if (isReply(envelope) && !envelope.ID.empty() && bridge.pending.contains(envelope.ID)) {
    bridge.pending.deliver(envelope.ID, envelope);
    co_return;
  }
  if (envelope.Kind == kind::event) {
    co_await passOnEvent(bridge, envelope);
    co_return;
  }
  // Applied without a reply: handleHostFrame does not know this method.
  if (envelope.Kind == kind::request && envelope.Method == "system.config_update") {
    updateConfig(envelope.Params.text());
  }
  handleHostFrame(bridge, bridge.out, envelope);
}

}  // namespace

boost::asio::awaitable<void> runStdioLoop(Bridge& bridge, ByteReader& in) {
  if (auto status = writeFrame(bridge.out, helloRequest()); !status) {
    log::error("failed to send hello", {{"err", status.error().text()}});
    co_return;
  }
  log::info("sent system.hello");

  StdinFrames frames(bridge.executor, in);
  while (true) {
    Result<Envelope> envelope = co_await frames.next();
    if (!envelope) {
      if (isEndOfInput(envelope.error())) {
        log::info("stdin closed (standalone mode)");
      } else {
        log::warn("stdin read error", {{"err", envelope.error().text()}});
      }
      co_return;
    }
    // Awaited before the next frame is taken, so frames are handled in order and a slow cloud send
    // holds back the ones behind it.
    co_await route(bridge, *envelope);
  }
}

}  // namespace orvane
