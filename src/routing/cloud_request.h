// Relays one cloud-host request to the plugin bus and carries the bus's answer back.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/envelope.h"
#include "cloud/cloud_link.h"
#include "common/json/json_object.h"
#include "routing/bridge.h"

namespace orvane {

// The "response" for a bus call's outcome: "ok" with the reply's result (null when it has
// none), or "error" with the reply's whole error object. Only the presence of "error"
// decides, not the reply's kind. A call that failed answers with its BUS_TIMEOUT or
// BUS_WRITE_FAILED error.
JsonObject cloudResponse(const std::string& reqID, const Result<Envelope>& reply);

// Relays one request: to the bus, or for "file.download" to the file it names; its only
// outcome is the "response" it sends.
void relayCloudRequest(Bridge& bridge, CloudRequest request);

}  // namespace orvane
