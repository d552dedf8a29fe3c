// A WebSocket connection over plain TCP (ws://), not yet connected.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cloud/cloud_connection.h"

namespace orvane {

std::shared_ptr<CloudConnection> makePlainConnection(boost::asio::any_io_executor executor,
                                                     const std::string& token);

}  // namespace orvane
