// Relays one cloud-host request to the plugin bus and carries the bus's answer back.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/envelope.h"
#include "cloud/cloud_link.h"
#include "common/json_object.h"
#include "routing/bridge.h"

namespace orvane {

// The "response" for a bus reply: "ok" with its result (null when it has none), or "error"
// with the whole error object. Only the presence of "error" decides, not the reply's kind.
JsonObject cloudResponse(const std::string& reqID, const Envelope& reply);

// Its only outcome is the "response" it sends.
boost::asio::awaitable<void> handleCloudRequest(Bridge& bridge, CloudRequest request);

}  // namespace orvane
