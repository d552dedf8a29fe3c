#include "cloud/heartbeat.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "common/logger.h"

namespace orvane {
namespace {

nlohmann::json pingMessage() {
  return {{"kind", "ping"}, {"ts", unixSeconds()}};
}

}  // namespace

boost::asio::awaitable<void> runHeartbeat(std::shared_ptr<OneTimeSignal> stopPing, CloudLink& cloud,
                                          std::shared_ptr<CloudConnection> connection) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  const auto period = cloud.timings.pingPeriod;
  boost::asio::steady_timer ticker(cloud.executor);
  auto nextTick = Clock::now() + period;
  while (true) {
    ticker.expires_at(nextTick);
    co_await (stopPing->wait() ||
              ticker.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (stopPing->raised()) co_return;
    // Like a ticker: keep the rhythm, and after a late wake-up drop the ticks that were
    // missed rather than send two pings back to back.
    nextTick += period;
    if (const auto now = Clock::now(); nextTick <= now) nextTick = now + period;
    // Awake anyway: the read deadline's timer moves on here, rather than waking on its own.
    connection->pushReadDeadline();

    Status sent = co_await cloud.send(pingMessage());
    if (!sent) {
      log::warn("heartbeat ping failed, forcing reconnect", {{"err", sent.error().text()}});
      connection->close(Error::wrap("heartbeat ping failed", sent.error()));
      co_return;
    }
  }
}

}  // namespace orvane
