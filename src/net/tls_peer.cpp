#include "net/tls_peer.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>

#include "net/certificate_text.h"
#include "net/tls_failure.h"

namespace orvane {
namespace {

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> verifyingTlsContext(const TrustedAuthorities& trust) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  trust.installIn(context->native_handle());
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

Status expectPeer(SSL* tls, const std::string& host) {
  if (Status kept = keepRefusal(tls); !kept) return kept;
  if (isIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) != 1) {
      return Error("tls handshake: cannot set the address to verify");
    }
    return {};
  }
  if (!SSL_set_tlsext_host_name(tls, host.c_str())) {
    return Error("tls handshake: cannot set server name");
  }
  if (SSL_set1_host(tls, host.c_str()) != 1) {
    return Error("tls handshake: cannot set the name to verify");
  }
  return {};
}

std::string verifiedPeer(SSL* tls, const std::string& host) {
  std::string text = host;
  if (const X509* cert = SSL_get0_peer_certificate(tls)) {
    text += " (certificate " + distinguishedNameText(X509_get_subject_name(cert)) + ", issued by " +
            distinguishedNameText(X509_get_issuer_name(cert)) + ")";
  }
  return text + ", " + SSL_get_version(tls);
}

}  // namespace orvane
