// A WebSocket connection over TLS (wss://), not yet connected. The peer is always verified:
// the trusted authorities given, the server name sent for a host name, and the certificate
// checked against the URL's host.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cloud/cloud_connection.h"
#include "net/trusted_authorities.h"

namespace orvane {

std::shared_ptr<CloudConnection> makeTlsConnection(boost::asio::any_io_executor executor,
                                                   const std::string& token,
                                                   const TrustedAuthorities& trust);

}  // namespace orvane
