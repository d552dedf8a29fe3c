#include "routing/stdio_loop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/frame.h"
#include "bus/hello.h"
#include "common/async/task.h"
#include "common/log/logger.h"
#include "common/time/clock.h"
#include "config/config.h"
#include "kb/kb_registration.h"
#include "routing/bus_requests.h"
#include "stream/llm_start_event.h"
#include "stream/stream_forwarder.h"

namespace orvane {
namespace {

bool isReply(const Envelope& envelope) {
  return envelope.Kind == kind::response || envelope.Kind == kind::error;
}

// A RESPONSE to the hello accepts it, and the tools are registered, once. An ERROR is passed
// over quietly: the bus may still accept it later, and until then the cloud loop waits out its
// own time limit.
void acceptHelloReply(Bridge& bridge, const Result<Envelope>& reply) {
  if (!reply) {
    log::error("failed to send hello", {{"err", reply.error().text()}});
    return;
  }
  if (reply->Kind != kind::response) {
    bridge.bus.awaitAnotherReply(std::string(kHelloId), [&bridge](Result<Envelope> next) {
      acceptHelloReply(bridge, next);
    });
    return;
  }
  bridge.helloReady.raise();
  log::info("pluginbus handshake complete, caps granted");
  spawnTask(bridge.executor, "kb tool registration", registerKbTools(bridge.bus));
}

// Replies to waiting bus calls, the hello's among them: the hot path, handled without
// suspending.
bool deliverReply(Bridge& bridge, Envelope& envelope) {
  if (!isReply(envelope) || envelope.ID.empty()) return false;
  return bridge.bus.pending.deliver(envelope.ID, std::move(envelope));
}

JsonObject plainEvent(const Envelope& event) {
  JsonObject message;
  message.set("kind", "event").set("method", event.Method).set("ts", unixSeconds());
  message.setRaw("params", event.Params);
  return message;
}

// Bus events go on to the cloud host as they are, queued without waiting for the write;
// one that cannot be sent is lost.
boost::asio::awaitable<void> passOnEvent(Bridge& bridge, const Envelope& event) {
  (void)co_await bridge.cloud.queue(plainEvent(event));
}

// A delivered event is the stream forwarding's when it is a stream delta or a start event;
// anything else, or one that does not read as either, goes on as a plain event.
boost::asio::awaitable<void> routeEvent(Bridge& bridge, const Envelope& event) {
  if (event.Method == "event.deliver") {
    const bool streamed = co_await bridge.streams.delta(event.Params);
    if (streamed) co_return;
    const bool started = co_await forwardLLMStartEvent(bridge.cloud, event.Params);
    if (started) co_return;
  }
  co_await passOnEvent(bridge, event);
}

boost::asio::awaitable<void> route(Bridge& bridge, const Envelope& envelope) {
  if (envelope.Kind == kind::event) {
    co_await routeEvent(bridge, envelope);
    co_return;
  }
  co_await handleBusRequest(bridge, envelope);
}

}  // namespace

boost::asio::awaitable<void> runStdioLoop(Bridge& bridge, BusInput& frames) {
  // The hello is the one frame whose write is awaited: a bus that cannot be written at all
  // ends the connector before anything is read.
  bridge.bus.callUntimed(std::string(kHelloId), "system.hello", helloParams(),
                         [&bridge](Result<Envelope> reply) { acceptHelloReply(bridge, reply); });
  const Status greeted = co_await bridge.bus.out.flushed();
  if (!greeted) co_return;  // the call fails with the write, and says so
  log::info("sent system.hello");

  bool repliesDelivered = false;
  while (true) {
    std::optional<Result<Envelope>> arrived = frames.takeArrived();
    if (!arrived) {
      co_await frames.arrival();
      continue;
    }
    Result<Envelope>& envelope = *arrived;
    if (!envelope) {
      if (isEndOfInput(envelope.error())) {
        log::info("stdin closed (standalone mode)");
      } else {
        log::warn("stdin read error", {{"err", envelope.error().text()}});
      }
      co_return;
    }
    if (deliverReply(bridge, *envelope)) {
      repliesDelivered = true;
      continue;
    }
    // A reply's call goes on through the executor; let the calls of the replies before this
    // frame go on first, so that the bus's frames take effect in the order it sent them.
    if (repliesDelivered) {
      repliesDelivered = false;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    co_await route(bridge, *envelope);
  }
}

}  // namespace orvane
