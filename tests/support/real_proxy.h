// A real HTTP proxy for the tests: Debian's tinyproxy (package tinyproxy-bin), started on a
// free loopback port with a configuration of its own, Basic authentication when credentials
// are given, and a log that shows what went through it. Stopped by the destructor.
//
//   RealProxy proxy;                                    // or RealProxy({"alice", "s3cret"})
//   config: "proxy_url": proxy.url()                    // or proxy.url("alice", "s3cret")
//   EXPECT_EQ(proxy.requestsFor("CONNECT 127.0.0.1:" + port), 1u);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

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
  ~RealProxy();
  RealProxy(const RealProxy&) = delete;
  RealProxy& operator=(const RealProxy&) = delete;

  uint16_t port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:<port>", with "user:password@" when both are given (as written: the
  // caller percent-encodes what needs it).
  std::string url(const std::string& user = {}, const std::string& password = {}) const;

  // The request lines the proxy logged that start with `start` ("CONNECT 127.0.0.1:4431",
  // "POST http://..."), counted.
  size_t requestsFor(const std::string& start) const;
  std::string log() const;

 private:
  bool startOn(uint16_t port, const Credentials& required);
  void stop();

  TempDir dir_{"orvane-proxy"};
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orvane::test
