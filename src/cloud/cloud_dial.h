// Dialling the cloud host's services: the route (directly, or through the HTTP proxy chosen),
// the addresses raced, the tunnel, TLS with the trusted authorities, and for the WebSocket the
// upgrade; the whole of it within one time limit. The WebSocket and the link check's probe of
// the upload service take the same road, so what the check shows is what the connector does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_url.h"
#include "common/error.h"
#include "common/one_time_signal.h"
#include "net/network_settings.h"
#include "net/proxy_choice.h"
#include "net/service_address.h"
#include "net/trusted_authorities.h"

namespace orvane {

// How a service is reached under the settings of the moment.
struct CloudRoute {
  ProxyChoice proxy;
  std::optional<TrustedAuthorities> trust;  // for a secure service only
  PinnedAddresses pinned = {};              // names answered without the system's resolver
};

// The proxy decision for `target` and, for a secure one, the trusted authorities. Fails when
// the proxy cannot be used or "ca_file" cannot be read: a dial must never quietly go another way
// than the operator said.
Result<CloudRoute> routeTo(const ServiceAddress& target, const NetworkSettings& settings);

// Dials `url` along `route` and completes the WebSocket handshake with the "X-Host-Token"
// header, all within `limit`. Raising `abort` gives up a dial in progress; it must outlive the
// dial's watch, which ends in the loop's pass after the dial. `progress`, when set, hears of each
// step as it succeeds. A token that holds a control character is refused before anything is
// dialled.
boost::asio::awaitable<Result<std::shared_ptr<CloudConnection>>> dialCloudConnection(
    boost::asio::any_io_executor executor, const CloudUrl& url, const std::string& token,
    const CloudRoute& route, std::chrono::steady_clock::duration limit, OneTimeSignal& abort,
    const DialProgress& progress = {});

// The link check's look at a service it must not talk to (the upload service): resolved,
// connected along `route` (a secure one through the proxy's tunnel, a plain one to the proxy
// itself, as an HTTP client sends it), and for a secure one TLS with the peer verified. Nothing
// is sent beyond TLS's own handshake; the connection is closed after.
boost::asio::awaitable<Status> probeService(boost::asio::any_io_executor executor,
                                            const ServiceAddress& target, const CloudRoute& route,
                                            std::chrono::steady_clock::duration limit,
                                            OneTimeSignal& abort, const DialProgress& progress);

}  // namespace orvane
