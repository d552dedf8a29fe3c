#include "cloud/heartbeat.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/send_ws.h"
#include "common/clock.h"
#include "common/logger.h"

namespace orvane {
namespace {

nlohmann::json pingMessage() {
  return {{"kind", "ping"}, {"ts", unixSeconds()}};
}

}  // namespace

boost::asio::awaitable<void> runHeartbeat(std::shared_ptr<OneTimeSignal> stopPing, Bridge& bridge,
                                          std::shared_ptr<HostConnection> connection) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  const auto period = bridge.timings.pingPeriod;
  boost::asio::steady_timer ticker(bridge.executor);
  auto nextTick = Clock::now() + period;
  while (true) {
    ticker.expires_at(nextTick);
    co_await (stopPing->wait() ||
              ticker.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (stopPing->raised()) co_return;
    // Like a ticker: keep the rhythm, but never fire a burst to catch up.
    nextTick = std::max(nextTick + period, Clock::now());

    Status sent = co_await sendWS(bridge, pingMessage());
    if (!sent) {
      log::warn("heartbeat ping failed, forcing reconnect", {{"err", sent.error().text()}});
      connection->close("heartbeat ping failed: " + sent.error().text());
      co_return;
    }
  }
}

}  // namespace orvane
