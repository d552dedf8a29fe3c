// A WebSocket connection over plain TCP (ws://), on a road already open, before its upgrade.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cloud/cloud_connection.h"

namespace orvane {

std::shared_ptr<CloudConnection> makePlainConnection(boost::asio::any_io_executor executor,
                                                     const std::string& token,
                                                     boost::asio::ip::tcp::socket socket);

}  // namespace orvane
