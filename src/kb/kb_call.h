// One knowledge-base request to the cloud host and the wait for its "response".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/cloud_link.h"

namespace orvane {

inline constexpr std::chrono::steady_clock::duration kKbCallLimit = std::chrono::seconds(30);

// Sends `method` with the agent's arguments and turns the answer into the tool result.
// Never fails: no connection, a failed write, no answer within `limit` (counted from after
// the send) and a failure reported by the cloud host all come back as
// {"success": false, "error": ...}. The wait outlives connections: a response over a later
// connection still ends it.
boost::asio::awaitable<nlohmann::json> callCloudKB(CloudLink& cloud, std::string_view method,
                                                   const std::optional<nlohmann::json>& args,
                                                   std::chrono::steady_clock::duration limit);

}  // namespace orvane
