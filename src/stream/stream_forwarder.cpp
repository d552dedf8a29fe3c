#include "stream/stream_forwarder.h"

#include <boost/asio/steady_timer.hpp>

#include "common/async/as_tuple.h"
#include "common/log/logger.h"

namespace orvane {

StreamForwarder::StreamForwarder(CloudLink& cloud, StreamAggregator::UnixClock clock)
    : cloud_(cloud),
      aggregator_(std::move(clock)),
      sending_(cloud.executor),
      textWaiting_(cloud.executor) {}

StreamForwarder::StreamForwarder(CloudLink& cloud)
    : cloud_(cloud), sending_(cloud.executor), textWaiting_(cloud.executor) {}

boost::asio::awaitable<bool> StreamForwarder::delta(const RawJson& params) {
  const bool wasIdle = aggregator_.pendingChains() == 0;
  StreamIntake intake = aggregator_.take(params.text());
  if (!intake.taken) co_return false;
  if (wasIdle && aggregator_.pendingChains() > 0) textWaiting_.wake();
  if (intake.finalFrame) {
    line_.push_back(std::move(*intake.finalFrame));
    co_await sendLine();
  }
  co_return true;
}

boost::asio::awaitable<void> StreamForwarder::tick() {
  for (StreamFrame& frame : aggregator_.flushAll()) line_.push_back(std::move(frame));
  co_await sendLine();
}

boost::asio::awaitable<void> StreamForwarder::runTicks(std::chrono::steady_clock::duration period) {
  using Clock = std::chrono::steady_clock;
  boost::asio::steady_timer timer(cloud_.executor);
  while (true) {
    while (aggregator_.pendingChains() == 0) co_await textWaiting_.sleep();
    Clock::time_point next = Clock::now() + period;
    while (aggregator_.pendingChains() > 0) {
      timer.expires_at(next);
      co_await timer.async_wait(asTuple);
      co_await tick();
      // A fixed pace; a tick missed while a send waited for room is dropped rather than made
      // up with ticks back to back.
      next += period;
      if (const auto now = Clock::now(); next < now) next = now;
    }
  }
}

boost::asio::awaitable<void> StreamForwarder::sendLine() {
  std::optional<Turnstile::Turn> turn = sending_.tryEnter();
  if (!turn) co_return;
  while (!line_.empty()) {
    StreamFrame frame = std::move(line_.front());
    line_.pop_front();
    // Queued without waiting for the write: the stdio loop sends final frames through here
    // and must not be held up by the cloud host's pace, only by a full queue.
    const Status sent = co_await cloud_.queue(frame.message);
    if (!sent) {
      log::warn("failed to send brain.stream frame",
                {{"chain", frame.chainId}, {"err", sent.error().text()}});
    }
  }
}

}  // namespace orvane
