// A step of a dial that succeeded, with what it established: the addresses the name resolved
// to, the endpoint connected, the proxy's answer to CONNECT (an HTTP proxy's or a SOCKS5
// proxy's), the peer whose certificate was
// verified, the upgrade's answer. Only the operator's link check listens; the connector's own
// dials pass no listener.
#pragma once

#include <functional>
#include <string>

namespace orvane {

struct DialStep {
  enum class Kind { resolved, connected, tunnelled, socksTunnelled, verified, upgraded };
  Kind kind;
  std::string detail;
};
using DialProgress = std::function<void(const DialStep&)>;

}  // namespace orvane
