// The RESPONSE that answers a "tool.execute" request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bus/envelope.h"

namespace orvane {

// A RESPONSE carrying `result` under the request's id. A result too large for one bus frame
// would leave the bus waiting for an answer that never comes, so it is replaced by a short
// failure that says so.
Envelope toolResponse(const std::string& requestId, const nlohmann::json& result);

}  // namespace orvane
