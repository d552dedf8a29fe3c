// Where a service of the cloud host listens, as far as reaching it goes: the WebSocket and the
// upload service are both reached by host and port, encrypted or not, through the same proxy
// decision and the same trust.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

struct ServiceAddress {
  bool secure = false;  // https or wss
  std::string host;     // without brackets for IPv6 literals
  std::string port;     // explicit, or 80 / 443
};

// "host:port", an IPv6 literal in brackets: how a request line, a log record or an error
// names an endpoint.
std::string hostPortText(std::string_view host, std::string_view port);

// An "http" or "https" URL (the upload service's), reduced to where it listens.
Result<ServiceAddress> parseHttpUrl(std::string_view text);

// True when `text` holds a byte below 0x20 or DEL: such a value written into a request line
// or a header would end it early and start lines of the sender's choosing.
bool holdsControlCharacter(std::string_view text);

}  // namespace orvane
