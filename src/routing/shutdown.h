// A clean stop, however the agent host asked for it (standard input ending, SIGTERM,
// SIGINT): no new work is taken, what is queued toward the cloud host goes out and the
// WebSocket ends with a close frame, within a bounded time. Frames queued for the bus are
// flushed by the caller once the loop stops.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "common/one_time_signal.h"
#include "routing/bridge.h"

namespace orvane {

boost::asio::awaitable<void> shutDown(Bridge& bridge, OneTimeSignal& stop,
                                      std::chrono::steady_clock::duration limit);

}  // namespace orvane
