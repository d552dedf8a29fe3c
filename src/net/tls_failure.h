// A failed TLS handshake told in one line: OpenSSL's reason and, when it was the peer's
// certificate that was refused, what the peer presented and what it was checked against: the
// certificate's subject and issuer, the authorities trusted, and what the reason turns on (the
// names it holds, its dates beside the machine's clock, the authority nobody here trusts).
// Both links' dials and the link check show this text, so the log and --check agree.
#pragma once

#include <openssl/types.h>

#include <string_view>

#include <boost/system/error_code.hpp>

#include "common/error.h"

namespace orvane {

// Before the handshake: keeps, with `tls`, the first certificate its verification refuses and
// its place in the chain. OpenSSL 3 forgets both once the handshake has failed: it keeps the
// reason and the certificates as sent, but SSL_get0_peer_certificate is then empty.
Status keepRefusal(SSL* tls);

// After a handshake on `tls` that failed with `failure`: "tls handshake: " and the reason; for a
// refused certificate, what was presented to a dial of `host`, trusting `trusted` (as
// TrustedAuthorities::sources() says it).
Error tlsHandshakeError(SSL* tls, const boost::system::error_code& failure, std::string_view host,
                        std::string_view trusted);

}  // namespace orvane
