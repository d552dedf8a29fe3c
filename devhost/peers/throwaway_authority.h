// A certificate authority made for one run and a server certificate for "localhost" and
// 127.0.0.1 signed by it, as PEM files in a private temporary folder that the destructor
// removes: for the TLS of the developer host's peers and of the tests' servers, trusted by
// naming caFile() in SSL_CERT_FILE or "ca_file".
#pragma once

#include <string>

namespace orvane::devhost {

class ThrowawayAuthority {
 public:
  ThrowawayAuthority();
  ~ThrowawayAuthority();
  ThrowawayAuthority(const ThrowawayAuthority&) = delete;
  ThrowawayAuthority& operator=(const ThrowawayAuthority&) = delete;

  const std::string& caFile() const { return caFile_; }
  const std::string& certFile() const { return certFile_; }  // the server's certificate
  const std::string& keyFile() const { return keyFile_; }    // the server's private key

 private:
  std::string dir_;
  std::string caFile_;
  std::string certFile_;
  std::string keyFile_;
};

}  // namespace orvane::devhost
