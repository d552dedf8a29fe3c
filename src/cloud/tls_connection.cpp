#include "cloud/tls_connection.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud/ws_connection.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::shared_ptr<ssl::context> verifyingTlsContext() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

class TlsConnection final : public WsConnection<asio::ssl::stream<asio::ip::tcp::socket>> {
 public:
  TlsConnection(asio::any_io_executor executor, const std::string& token,
                std::shared_ptr<ssl::context> context)
      : WsConnection(executor, token, executor, *context) {
    keepAlive(std::move(context));  // outlives the stream, which uses it
  }

  asio::awaitable<Status> handshake(const HostUrl& url) override {
    auto& tls = ws().next_layer().next_layer();
    if (!isIpLiteral(url.host) &&
        !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      co_return Error("tls handshake: cannot set server name");
    }
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asTuple());
    if (ec) co_return Error("tls handshake: " + ec.message());
    co_return co_await upgrade(url);
  }
};

}  // namespace

std::shared_ptr<HostConnection> makeTlsConnection(asio::any_io_executor executor,
                                                  const std::string& token) {
  return std::make_shared<TlsConnection>(executor, token, verifyingTlsContext());
}

}  // namespace orvane
