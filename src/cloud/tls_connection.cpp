#include "cloud/tls_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud/tls_peer.h"
#include "cloud/ws_connection.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

class TlsConnection final : public WsConnection<asio::ssl::stream<asio::ip::tcp::socket>> {
 public:
  TlsConnection(asio::any_io_executor executor, const std::string& token,
                std::shared_ptr<ssl::context> context)
      : WsConnection(executor, token, executor, *context) {
    keepAlive(std::move(context));  // outlives the stream, which uses it
  }

  asio::awaitable<Status> handshake(const CloudUrl& url, const DialProgress& progress) override {
    auto& tls = ws().next_layer().next_layer();
    // Must come before async_handshake: the server name travels in the client's first message, and
    // the host check is part of verifying the certificate.
    const Status named = expectPeer(tls.native_handle(), url.host);
    if (!named) co_return named;
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asTuple());
    if (ec) {
      // Empty when certificate verification recorded no failure, for example when the peer just
      // drops the connection; then only the returned error tells what happened.
      const std::string refused = refusal(tls.native_handle());
      if (progress && !refused.empty()) progress({DialStep::Kind::refused, refused});
      co_return Error("tls handshake: " + ec.message());
    }
    if (progress) {
      progress({DialStep::Kind::verified, verifiedPeer(tls.native_handle(), url.host)});
    }
    co_return co_await upgrade(url);
  }
};

}  // namespace

std::shared_ptr<CloudConnection> makeTlsConnection(asio::any_io_executor executor,
                                                   const std::string& token,
                                                   const TrustedAuthorities& trust) {
  return std::make_shared<TlsConnection>(executor, token, verifyingTlsContext(trust));
}

}  // namespace orvane
