// The cloud host's WebSocket address, checked before anything is dialled.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "net/service_address.h"

namespace orvane {

struct CloudUrl {
  bool secure = false;     // "wss"
  std::string host;        // without brackets for IPv6 literals
  std::string port;        // explicit, or 80 / 443
  std::string target;      // path and query, at least "/"
  std::string hostHeader;  // host, with ":port" when one was given
  std::string logName;     // host and path: what the log may show (no query, no user info)

  ServiceAddress address() const { return {secure, host, port}; }
};

// Accepts only "ws" and "wss" URLs without user information.
Result<CloudUrl> parseCloudUrl(std::string_view text);

// "localhost" or a loopback address: traffic that never leaves the machine.
bool isLoopbackHost(const std::string& host);

}  // namespace orvane
