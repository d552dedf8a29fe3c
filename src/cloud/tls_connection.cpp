#include "cloud/tls_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud/ws_connection.h"

namespace orvane {

std::shared_ptr<CloudConnection> makeTlsConnection(boost::asio::any_io_executor executor,
                                                   const std::string& token, SecureRoad road) {
  using Tls = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  auto connection = std::make_shared<WsConnection<Tls>>(executor, token, std::move(road.stream));
  connection->keepAlive(std::move(road.context));  // outlives the stream, which uses it
  return connection;
}

}  // namespace orvane
