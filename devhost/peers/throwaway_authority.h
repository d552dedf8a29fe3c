// A certificate authority made for one run and a server certificate signed by it (for
// "localhost" and 127.0.0.1 unless told otherwise), as PEM files in a private temporary folder
// that the destructor removes: for the TLS of the developer host's peers and of the tests'
// servers, trusted by naming caFile() in SSL_CERT_FILE or "ca_file". The options make the
// certificates a client must refuse: a wrong name, dates around now, one that signs itself.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::devhost {

class ThrowawayAuthority {
 public:
  using Time = std::chrono::system_clock::time_point;

  // The server certificate. Names are written as given, bytes and all: a test may give one that
  // no authority would sign.
  struct Options {
    std::string authorityName = "Orvane Test CA";  // the authority's CN
    std::string commonName = "localhost";          // the server certificate's CN
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    // Its validity, from the moment it is made.
    std::chrono::seconds startsIn = std::chrono::hours(-1);
    std::chrono::seconds endsIn = std::chrono::hours(24);
    // Signed with its own key and naming itself as issuer; the authority signs nothing.
    bool selfSigned = false;
    // When not empty, the CN of an intermediate authority that the authority signs and that
    // signs the server certificate; the server sends it along.
    std::string intermediateName = {};
    // The server sends the authority's own certificate along too, as some servers do.
    bool presentsAuthority = false;
  };

  ThrowawayAuthority() : ThrowawayAuthority(Options{}) {}
  explicit ThrowawayAuthority(const Options& options);
  ~ThrowawayAuthority();
  ThrowawayAuthority(const ThrowawayAuthority&) = delete;
  ThrowawayAuthority& operator=(const ThrowawayAuthority&) = delete;

  const std::string& caFile() const { return caFile_; }
  const std::string& certFile() const { return certFile_; }  // the server's certificate
  const std::string& keyFile() const { return keyFile_; }    // the server's private key
  // The server certificate's validity as written (whole seconds).
  Time validFrom() const { return validFrom_; }
  Time validUntil() const { return validUntil_; }

 private:
  std::string dir_;
  std::string caFile_;
  std::string certFile_;
  std::string keyFile_;
  Time validFrom_;
  Time validUntil_;
};

}  // namespace orvane::devhost
