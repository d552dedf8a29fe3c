#include "cloud/plain_connection.h"

#include <boost/asio/ip/tcp.hpp>

#include "cloud/ws_connection.h"

namespace orvane {
namespace {

class PlainConnection final : public WsConnection<boost::asio::ip::tcp::socket> {
 public:
  PlainConnection(boost::asio::any_io_executor executor, const std::string& token)
      : WsConnection(executor, token, executor) {}

  // The progress callback goes unused, since there is no certificate whose acceptance or refusal
  // could be reported.
  boost::asio::awaitable<Status> handshake(const CloudUrl& url, const DialProgress&) override {
    co_return co_await upgrade(url);
  }
};

}  // namespace

std::shared_ptr<CloudConnection> makePlainConnection(boost::asio::any_io_executor executor,
                                                     const std::string& token) {
  return std::make_shared<PlainConnection>(executor, token);
}

}  // namespace orvane
