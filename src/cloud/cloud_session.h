// The life of one cloud-host connection: dial, greet, read and route inbound messages
// until a read fails, then tidy up.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/cloud_link.h"
#include "cloud/cloud_message.h"
#include "common/async/one_time_signal.h"
#include "common/error.h"

namespace orvane {

// The greeting that opens every connection; it carries the token.
nlohmann::json registerMessage(const std::string& token);

// Runs one connection to `address` from dial to end and fails with what ended it: the URL or
// dial error when no connection was made, else the read error. It never succeeds: a connection
// ends only when something ends it. Raising `stop` aborts a dial in progress.
boost::asio::awaitable<Status> runCloudConnection(CloudLink& cloud, CloudAddress address,
                                                  OneTimeSignal& stop);

}  // namespace orvane
