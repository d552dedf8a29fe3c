// Announces the knowledge-base tools to the bus, once, when the bus has accepted our hello.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"

namespace orvane {

// Writes one "tool.register" request carrying the whole catalogue and logs the outcome.
// The bus's answer is neither awaited nor examined, and nothing is retried.
boost::asio::awaitable<void> registerKbTools(BusLink& bus);

}  // namespace orvane
