// The one way every outbound message reaches the cloud host.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/bridge.h"
#include "common/error.h"
#include "common/json_object.h"

namespace orvane {

// A message's wire form: the compact JSON object, members sorted, and one line feed.
std::string wireText(const nlohmann::json& message);
std::string wireText(const JsonObject& message);

// Writes one message over the current connection, after every message asked for before it.
// "ws not connected" at once when there is no connection; otherwise the write's outcome.
boost::asio::awaitable<Status> sendWS(Bridge& bridge, const nlohmann::json& message);
boost::asio::awaitable<Status> sendWS(Bridge& bridge, const JsonObject& message);

// The same for a message already in its wire form.
boost::asio::awaitable<Status> sendWSText(Bridge& bridge, std::string text);

}  // namespace orvane
