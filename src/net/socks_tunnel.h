// A tunnel through a SOCKS5 proxy: the handshake (Socks5Handshake) on a connection to the
// proxy, and once the proxy has answered CONNECT with success, the connection carries the
// bytes of the cloud host's own service (TLS and the WebSocket upgrade, or an upload service's
// TLS) as if dialled directly, as openTunnel's does through an HTTP proxy.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.h"
#include "net/proxy_choice.h"

namespace orvane {

// Asks the SOCKS5 proxy at the other end of `socket` for a tunnel to host:port and reads its
// reply, and not one byte past it: whatever follows belongs to the tunnel. `host` is an address
// for a socks5 proxy, the one the connector's own lookup of the name gave first
// (AddressLookup), and the name itself, or an address, for socks5h. On success, for the
// operator: "SOCKS5 reply 0, succeeded (bound address 0.0.0.0:0)"; an error names the proxy and
// the step ("proxy 127.0.0.1:1080 refused CONNECT: SOCKS5 reply 5, connection refused",
// "proxy 127.0.0.1:1080: read SOCKS5 method choice: connection reset by peer"). Closing the
// socket stops it, with an error.
boost::asio::awaitable<Result<std::string>> openSocksTunnel(boost::asio::ip::tcp::socket& socket,
                                                            const ProxyServer& proxy,
                                                            std::string_view host,
                                                            std::string_view port);

}  // namespace orvane
