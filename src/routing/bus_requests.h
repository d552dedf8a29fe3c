// Answers to the requests that the plugin bus sends the connector.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bus/envelope.h"
#include "routing/bridge.h"

namespace orvane {

// Answers `request` if it is a request of a known method; everything else is ignored.
// Runs inline in the stdio loop, which it holds up only while the bus queue is full; a
// reply that cannot be written is dropped.
boost::asio::awaitable<void> handleBusRequest(Bridge& bridge, const Envelope& request);

}  // namespace orvane
