// The one way every outbound message reaches the cloud host: one queue per connection,
// in the order asked.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/cloud_link.h"
#include "common/error.h"
#include "common/json_object.h"

namespace orvane {

// A message's wire form: the compact JSON object, members sorted, and one line feed.
std::string wireText(const nlohmann::json& message);
std::string wireText(const JsonObject& message);

// Writes one message over the current connection, after every message asked for before it.
// "ws not connected" at once when there is no connection; otherwise the write's outcome.
boost::asio::awaitable<Status> sendWS(CloudLink& cloud, const nlohmann::json& message);
boost::asio::awaitable<Status> sendWS(CloudLink& cloud, const JsonObject& message);
boost::asio::awaitable<Status> sendWSText(CloudLink& cloud, std::string text);

// Queues one message the same way and completes as soon as it is queued, without waiting for
// the write: for senders that must not be held up by the cloud host's pace, only by a full
// queue. Fails with "ws not connected" when there is no connection, and with the reason when
// the connection closes before there is room; once queued, `failed` (if given) hears of a
// write that is lost after all.
using SendFailed = std::function<void(const Error&)>;
boost::asio::awaitable<Status> queueWS(CloudLink& cloud, const nlohmann::json& message,
                                       SendFailed failed = {});
boost::asio::awaitable<Status> queueWS(CloudLink& cloud, const JsonObject& message,
                                       SendFailed failed = {});
boost::asio::awaitable<Status> queueWSText(CloudLink& cloud, std::string text,
                                           SendFailed failed = {});

}  // namespace orvane
