// A WebSocket connection over TLS (wss://), on a road already secured (the peer verified, see
// net/road.h), before its upgrade.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cloud/cloud_connection.h"
#include "net/road.h"

namespace orvane {

std::shared_ptr<CloudConnection> makeTlsConnection(boost::asio::any_io_executor executor,
                                                   const std::string& token, SecureRoad road);

}  // namespace orvane
