// The spine of the bus link: greet the bus, then read and route every frame, one at a
// time and in the order read, until standard input ends.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bus/bus_input.h"
#include "routing/bridge.h"

namespace orvane {

boost::asio::awaitable<void> runStdioLoop(Bridge& bridge, BusInput& frames);

}  // namespace orvane
