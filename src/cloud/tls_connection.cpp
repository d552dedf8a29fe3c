#include "cloud/tls_connection.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

std::string nameText(const X509_NAME* name) {
  if (name == nullptr) return "?";
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "?";
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, size > 0 ? static_cast<size_t>(size) : 0);
  BIO_free(bio);
  return text;
}

// The name the certificate was checked against, and who it names and who vouched for it.
std::string verifiedPeer(SSL* tls, const CloudUrl& url) {
  std::string text = url.host;
  if (const X509* cert = SSL_get0_peer_certificate(tls)) {
    text += " (certificate " + nameText(X509_get_subject_name(cert)) + ", issued by " +
            nameText(X509_get_issuer_name(cert)) + ")";
  }
  return text + ", " + SSL_get_version(tls);
}

// Why the peer's certificate was not accepted; empty when it was not the certificate.
std::string refusal(SSL* tls) {
  const long result = SSL_get_verify_result(tls);
  return result == X509_V_OK ? std::string() : X509_verify_cert_error_string(result);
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

  asio::awaitable<Status> handshake(const CloudUrl& url, const DialProgress& progress) override {
    auto& tls = ws().next_layer().next_layer();
    if (!isIpLiteral(url.host) &&
        !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      co_return Error("tls handshake: cannot set server name");
    }
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asTuple());
    if (ec) {
      if (progress) progress({DialStep::Kind::refused, refusal(tls.native_handle())});
      co_return Error("tls handshake: " + ec.message());
    }
    if (progress) progress({DialStep::Kind::verified, verifiedPeer(tls.native_handle(), url)});
    co_return co_await upgrade(url);
  }
};

}  // namespace

std::shared_ptr<CloudConnection> makeTlsConnection(asio::any_io_executor executor,
                                                   const std::string& token) {
  return std::make_shared<TlsConnection>(executor, token, verifyingTlsContext());
}

}  // namespace orvane
