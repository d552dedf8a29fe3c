// Calls from the connector into the plugin bus: write a request, wait for the reply that
// the stdio loop delivers, or give up after the bus-call limit, or at once when standard
// output fails before the request is out ("BUS_WRITE_FAILED" with the write error). Always
// yields an envelope; callers judge it by the presence of "error". Request ids are "host-"
// and a number from the link's id source.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "bus/envelope.h"
#include "common/raw_json.h"

namespace orvane {

boost::asio::awaitable<Envelope> callBus(BusLink& bus, std::string method, RawJson params);

}  // namespace orvane
