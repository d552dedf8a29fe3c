// The application-level "ping" of one connection, every ping period until `stopPing`.
// A ping that cannot be written closes that connection, which makes its reader redial.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_link.h"
#include "common/one_time_signal.h"

namespace orvane {

boost::asio::awaitable<void> runHeartbeat(std::shared_ptr<OneTimeSignal> stopPing, CloudLink& cloud,
                                          std::shared_ptr<CloudConnection> connection);

}  // namespace orvane
