// The TLS client side of both links' dials: a context that trusts exactly the configured
// authorities and verifies the peer, the server name sent for a host name, and the
// certificate checked against the host dialled (never a proxy's).
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "common/error.h"
#include "net/trusted_authorities.h"

namespace orvane {

std::shared_ptr<boost::asio::ssl::context> verifyingTlsContext(const TrustedAuthorities& trust);

// Before the handshake: SNI for a host name, the name or address the certificate must hold,
// and the refusal kept for tlsHandshakeError.
Status expectPeer(SSL* tls, const std::string& host);

// After a handshake that succeeded: the name checked, who the certificate names and who vouched
// for it, and the protocol version.
std::string verifiedPeer(SSL* tls, const std::string& host);

}  // namespace orvane
