// The "request" message that asks the cloud host to carry out a knowledge-base tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

// {"kind": "request", "method", "params", "request_id"}; the agent's arguments go as they
// came, an empty object when there are none.
nlohmann::json kbRequestMessage(const std::string& requestId, std::string_view method,
                                const std::optional<nlohmann::json>& args);

}  // namespace orvane
