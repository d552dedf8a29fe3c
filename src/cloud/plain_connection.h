// A WebSocket connection over plain TCP (ws://), not yet connected.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cloud/host_connection.h"

namespace orvane {

std::shared_ptr<HostConnection> makePlainConnection(boost::asio::any_io_executor executor,
                                                    const std::string& token);

}  // namespace orvane
