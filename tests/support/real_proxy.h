// A real HTTP proxy for the tests: Debian's tinyproxy (package tinyproxy-bin), started on a
// free loopback port with a configuration of its own, Basic authentication when credentials
// are given, and a log that shows what went through it. Stopped by the destructor.
//
//   RealProxy proxy;                                    // or RealProxy({"alice", "s3cret"})
//   config: "proxy_url": proxy.url()                    // or proxy.url("alice", "s3cret")
//   EXPECT_EQ(proxy.requestsFor("CONNECT 127.0.0.1:" + port), 1u);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvane::test {

class RealProxy {
 public:
  struct Credentials {
    std::string user;
    std::string password;
  };

  RealProxy() : RealProxy(Credentials{}) {}
  explicit RealProxy(Credentials required);

  uint16_t port() const { return process_.port(); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
  // "http://127.0.0.1:<port>", with "user:password@" when both are given (as written: the
  // caller percent-encodes what needs it).
  std::string url(const std::string& user = {}, const std::string& password = {}) const;

  // The request lines the proxy logged that start with `start` ("CONNECT 127.0.0.1:4431",
  // "POST http://..."), counted.
  size_t requestsFor(const std::string& start) const;
  std::string log() const;

 private:
  std::vector<std::string> configuredFor(uint16_t port, const Credentials& required) const;

  TempDir dir_{"orvane-proxy"};
  ServerProcess process_;
};

}  // namespace orvane::test
