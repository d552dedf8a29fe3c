// The start-up task that asks the bus for the model's stream topics.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "stream/stream_timings.h"

namespace orvane {

// Subscribes to "brain.llm.stream" until the bus accepts (first attempt after
// `subscribeFirstWait`, then backing off), then once to "brain.llm.start"; then ends.
// It does not wait for the hello: a bus that is not ready yet just refuses an attempt.
boost::asio::awaitable<void> subscribeBrainStream(BusLink& bus, StreamTimings timings = {});

}  // namespace orvane
