// A certificate's parts as the operator reads them in an error or in the link check. Every
// name in a certificate is the peer's choice: each is shown in printable ASCII (anything else
// escaped) and cut to a bounded length, so that no certificate can break a log line, pass for
// our own words, or flood the line.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <string>

namespace orvane {

// A distinguished name as RFC 2253 writes it ("CN=localhost,O=Example"), "an empty name" when
// it has none.
std::string distinguishedNameText(const X509_NAME* name);

// "issued by CN=Orvane Test CA", or "self-signed" when the certificate is its own issuer.
std::string issuerText(X509* cert);

// The DNS names and IP addresses the certificate holds for its peer ("DNS:localhost,
// IP:127.0.0.1"), a few of them and how many more; empty when it holds none.
std::string alternativeNamesText(const X509* cert);

// "valid from 2027-01-04 10:00:00 UTC until 2027-02-04 10:00:00 UTC"
std::string validityText(const X509* cert);

// "2027-01-03 15:00:00 UTC"
std::string utcText(std::time_t time);

}  // namespace orvane
