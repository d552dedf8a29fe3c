// The one road to the cloud host's services, for the WebSocket's dial, the upload and the link
// check alike: the proxy decision and the trusted authorities for the service (roadTo), then
// the first hop (the proxy, or the service) looked up and raced, the proxy's tunnel, and TLS
// with the peer verified as the service, never the proxy. The three differ only in what they
// do once the road is open: the WebSocket upgrades, the check sends "register" or nothing,
// and the upload hands the open connection to curl, which speaks TLS and HTTP over it with the
// road's trust.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "common/async/one_time_signal.h"
#include "common/error.h"
#include "net/dial_guard.h"
#include "net/dial_progress.h"
#include "net/first_hop.h"
#include "net/network_settings.h"
#include "net/proxy_choice.h"
#include "net/service_address.h"
#include "net/trusted_authorities.h"

namespace orvane {

struct Road {
  ServiceAddress target;
  ProxyChoice proxy;
  std::optional<TrustedAuthorities> trust;  // for a secure service only
  PinnedAddresses pinned = {};              // names answered without the system's resolver
};

// The decision for `target` under the settings of the moment. Fails when the proxy cannot be
// used or "ca_file" cannot be read: a dial must never quietly go another way than the operator
// said.
Result<Road> roadTo(const ServiceAddress& target, const NetworkSettings& settings);

// How a client's bytes go through an HTTP proxy.
enum class ProxyUse {
  tunnel,   // CONNECT, then the service's own bytes (the WebSocket, any TLS)
  forward,  // to the proxy itself, as an HTTP client sends a plain request
};

// What an HTTP client does: a tunnel for TLS, the proxy itself for plain http through an HTTP
// proxy (a SOCKS proxy only tunnels).
ProxyUse httpClientUse(const Road& road);

// The TCP connection to the service, or to the proxy chosen for it and through its tunnel: an
// HTTP proxy's CONNECT when `use` says so, a SOCKS5 proxy's always (for socks5 the connector
// looks the service's name up itself, for socks5h the proxy does). Each step is reported to
// `progress` as it succeeds.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> openRoad(
    boost::asio::any_io_executor executor, const Road& road, ProxyUse use, DialGuard& guard,
    const DialProgress& progress);

// TLS over an open road, the peer's certificate verified for the service's name or address,
// with the road's trust. The context lives as long as whatever keeps `context`.
struct SecureRoad {
  std::shared_ptr<boost::asio::ssl::context> context;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
};
boost::asio::awaitable<Result<SecureRoad>> secureRoad(boost::asio::ip::tcp::socket socket,
                                                      const Road& road, DialGuard& guard,
                                                      const DialProgress& progress);

// The link check's look at a service it must not talk to (the upload service): the road opened
// as its HTTP client would take it, and for a secure one TLS verified. Nothing is sent beyond
// TLS's own handshake; the connection is closed after.
boost::asio::awaitable<Status> probeRoad(boost::asio::any_io_executor executor, const Road& road,
                                         std::chrono::steady_clock::duration limit,
                                         OneTimeSignal& abort, const DialProgress& progress);

// The road opened off the loop, for a blocking client (curl) to take over, on a loop of its
// own and within `limit`: "connect <host:port>: no connection within <n> ms" when the first
// hop did not answer in time. `use` as for openRoad.
Result<ConnectedSocket> openRoadOffLoop(const Road& road, ProxyUse use,
                                        std::chrono::milliseconds limit);

}  // namespace orvane
