#include "cloud/plain_connection.h"

#include "cloud/ws_connection.h"

namespace orvane {

std::shared_ptr<CloudConnection> makePlainConnection(boost::asio::any_io_executor executor,
                                                     const std::string& token,
                                                     boost::asio::ip::tcp::socket socket) {
  return std::make_shared<WsConnection<boost::asio::ip::tcp::socket>>(executor, token,
                                                                      std::move(socket));
}

}  // namespace orvane
