// A real SOCKS5 proxy for the tests: Debian's microsocks, started on a free loopback port,
// asking for RFC 1929's user and password when they are given. Stopped by the destructor.
//
//   RealSocksProxy proxy;                               // or RealSocksProxy({"alice", "s3cret"})
//   config: "proxy_url": proxy.url("socks5h")           // or proxy.url("socks5", "alice",
//   "s3cret")
#pragma once

#include <cstdint>
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvane::test {

class RealSocksProxy {
 public:
  struct Credentials {
    std::string user;
    std::string password;
  };

  RealSocksProxy() : RealSocksProxy(Credentials{}) {}
  explicit RealSocksProxy(const Credentials& required);

  uint16_t port() const { return process_.port(); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
  // "<scheme>://127.0.0.1:<port>", with "user:password@" when both are given (as written: the
  // caller percent-encodes what needs it).
  std::string url(const std::string& scheme, const std::string& user = {},
                  const std::string& password = {}) const;

 private:
  TempDir dir_{"orvane-socks"};
  ServerProcess process_;
};

}  // namespace orvane::test
