// A tunnel through an HTTP proxy: "CONNECT host:port HTTP/1.1" on a connection to the proxy,
// and, once the proxy answers 2xx, the connection carries the bytes of the cloud host's own
// service (TLS and the WebSocket upgrade, or an upload service's TLS) as if dialled directly.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.h"
#include "net/proxy_choice.h"

namespace orvane {

// The request for a tunnel to host:port, with "Proxy-Authorization: Basic" when the proxy's
// URL carries credentials. Fails, without showing the value, when one would break out of its
// line.
Result<std::string> connectRequest(const ProxyServer& proxy, std::string_view host,
                                   std::string_view port);

// The status line of a proxy's answer whose head is `head` (up to and with the blank line):
// the line itself when the proxy opened the tunnel (2xx), else "proxy <host:port> refused
// CONNECT: HTTP 403 Forbidden". A 407 whose Proxy-Authenticate headers name only schemes the
// connector does not speak says which: "... HTTP 407 Proxy Authentication Required (it asks
// for NTLM, Negotiate; the connector speaks Basic only)".
Result<std::string> tunnelStatusLine(const ProxyServer& proxy, std::string_view head);

// Asks the proxy at the other end of `socket` for a tunnel and reads its answer's head, and
// not one byte past it: whatever follows belongs to the tunnel. The status line on success.
boost::asio::awaitable<Result<std::string>> openTunnel(boost::asio::ip::tcp::socket& socket,
                                                       const ProxyServer& proxy,
                                                       std::string_view host,
                                                       std::string_view port);

}  // namespace orvane
