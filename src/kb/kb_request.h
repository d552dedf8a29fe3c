// The "request" message that asks the cloud host to carry out a knowledge-base tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

// "kb-" and a decimal number: the Unix time in nanoseconds, or one more than the last id
// when the clock has not moved on, so that calls waiting at the same time never share an id
// (and with it a mailbox).
std::string nextKbRequestId();

// {"kind": "request", "method", "params", "request_id"}; the agent's arguments go as they
// came, an empty object when there are none.
nlohmann::json kbRequestMessage(const std::string& requestId, std::string_view method,
                                const std::optional<nlohmann::json>& args);

}  // namespace orvane
