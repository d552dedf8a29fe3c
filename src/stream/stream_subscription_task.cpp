#include "stream/stream_subscription_task.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bus/bus_link.h"
#include "common/async/as_tuple.h"
#include "stream/stream_subscriptions.h"

namespace orvane {
namespace {

// A failed call or the reply's error member; its result is not read.
std::optional<std::string> errorOf(const Result<Envelope>& reply) {
  if (!reply) return reply.error().text();
  if (!reply->Error) return std::nullopt;
  return reply->Error->Message;
}

// Built outside the coroutine: GCC 12 cannot compile a braced JSON initializer inside one.
RawJson subscribeParams(std::string_view pattern) {
  return RawJson::of(nlohmann::json{{"pattern", pattern}});
}

}  // namespace

boost::asio::awaitable<void> subscribeBrainStream(BusLink& bus, StreamTimings timings) {
  StreamSubscriptions subscriptions(timings);
  boost::asio::steady_timer timer(bus.executor);
  StreamSubscriptions::Step step = subscriptions.start();
  while (step.action != StreamSubscriptions::Action::finish) {
    if (step.action == StreamSubscriptions::Action::wait) {
      timer.expires_after(step.wait);
      co_await timer.async_wait(asTuple);
      step = subscriptions.afterWait();
      continue;
    }
    const Result<Envelope> reply =
        co_await bus.call("event.subscribe", subscribeParams(step.pattern));
    step = subscriptions.afterReply(errorOf(reply));
  }
}

}  // namespace orvane
