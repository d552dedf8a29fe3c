// The model's output on its way from the bus to the cloud host: stream deltas gathered per
// chain and sent each tick and at each chain's end, start events passed on at once.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/raw_json.h"
#include "stream/stream_aggregator.h"
#include "stream/stream_outbox.h"

namespace orvane {

// Offers the params of an "event.deliver" frame to the aggregator; true when it was a stream
// event and has been taken, whatever became of its sending. A chain's final frame is queued
// for the cloud host before this returns.
boost::asio::awaitable<bool> forwardStreamEvent(CloudLink& cloud, StreamAggregator& aggregator,
                                                StreamOutbox& outbox, const RawJson& params);

// Passes a start event on as "brain.llm.start"; true when the params held one, also when the
// send failed (WARN "failed to send brain.llm.start frame").
boost::asio::awaitable<bool> forwardLLMStartEvent(CloudLink& cloud, const RawJson& params);

// One tick of the flush task: the text gathered for each chain goes out as one frame.
boost::asio::awaitable<void> flushStreamTick(CloudLink& cloud, StreamAggregator& aggregator,
                                             StreamOutbox& outbox);

// The stream flush task: every `tick`, the text gathered for each chain goes out as one
// frame. Runs as long as the process.
boost::asio::awaitable<void> runStreamFlush(CloudLink& cloud, StreamAggregator& aggregator,
                                            StreamOutbox& outbox, std::chrono::nanoseconds tick);

}  // namespace orvane
