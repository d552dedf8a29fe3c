// The certificate authorities both links trust: the system's store, or SSL_CERT_FILE /
// SSL_CERT_DIR when set (OpenSSL's default paths read them), and the "ca_file" setting in
// addition. The WebSocket and the upload install the same store, so neither trusts a peer
// the other would refuse. Host names are checked by each link itself.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

using SSL_CTX = struct ssl_ctx_st;
using X509_STORE = struct x509_store_st;

namespace orvane {

class TrustedAuthorities {
 public:
  // The default paths, and `caFile` (a PEM bundle) when not empty. A `caFile` that cannot be
  // read, or holds no certificate, is an error: trusting less than the operator asked for
  // would only show later, as a refused certificate.
  static Result<TrustedAuthorities> load(const std::string& caFile);

  // Makes `context` trust exactly these authorities, in place of whatever it held.
  void installIn(SSL_CTX* context) const;

  // Where they came from, for the operator: "the system's store", "SSL_CERT_FILE=/x.pem", and
  // "ca_file=/y.pem" when set; as the environment was when they were read.
  const std::string& sources() const { return sources_; }

 private:
  std::shared_ptr<X509_STORE> store_;
  std::string sources_;
};

}  // namespace orvane
