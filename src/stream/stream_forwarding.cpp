#include "stream/stream_forwarding.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "common/logger.h"
#include "stream/llm_start_event.h"

namespace orvane {

boost::asio::awaitable<bool> forwardStreamEvent(CloudLink& cloud, StreamAggregator& aggregator,
                                                StreamOutbox& outbox, const RawJson& params) {
  StreamIntake intake = aggregator.forwardStreamEvent(params.text());
  if (!intake.taken) co_return false;
  if (intake.finalFrame) {
    outbox.push(std::move(*intake.finalFrame));
    co_await outbox.sendAll(cloud);
  }
  co_return true;
}

boost::asio::awaitable<bool> forwardLLMStartEvent(CloudLink& cloud, const RawJson& params) {
  std::optional<JsonObject> message = llmStartMessage(params.text(), unixSeconds());
  if (!message) co_return false;
  // Queued before the stdio loop reads on, so it goes out ahead of the chain's first
  // stream frame, which waits for the next tick.
  const Status sent = co_await cloud.queue(*message);
  if (!sent) log::warn("failed to send brain.llm.start frame", {{"err", sent.error().text()}});
  co_return true;
}

boost::asio::awaitable<void> flushStreamTick(CloudLink& cloud, StreamAggregator& aggregator,
                                             StreamOutbox& outbox) {
  outbox.push(aggregator.flushAll());
  co_await outbox.sendAll(cloud);
}

boost::asio::awaitable<void> runStreamFlush(CloudLink& cloud, StreamAggregator& aggregator,
                                            StreamOutbox& outbox, std::chrono::nanoseconds tick) {
  using Clock = std::chrono::steady_clock;
  boost::asio::steady_timer timer(cloud.executor);
  Clock::time_point next = Clock::now();
  while (true) {
    // A fixed pace from the start; a tick missed while a send waited for room is dropped
    // rather than made up with ticks back to back.
    next += std::chrono::duration_cast<Clock::duration>(tick);
    if (const auto now = Clock::now(); next < now) next = now;
    timer.expires_at(next);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_await flushStreamTick(cloud, aggregator, outbox);
  }
}

}  // namespace orvane
