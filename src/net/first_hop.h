// The first hop of a dial or an upload, the proxy when one applies and the service otherwise,
// reached over TCP: its name looked up (AddressLookup), then its addresses raced as RFC 8305
// describes (AddressRace). The WebSocket's dial, the link check's probe and the upload all
// take this road, so a silent address costs each of them one attempt delay, not the link.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.h"
#include "common/files/unique_fd.h"
#include "net/address_lookup.h"
#include "net/address_race.h"
#include "net/network_settings.h"
#include "net/proxy_choice.h"
#include "net/service_address.h"

namespace orvane {

struct FirstHop {
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  bool proxy = false;  // the proxy chosen for the service, not the service itself

  std::string hostPort() const { return hostPortText(host, port); }
};

// Where the first connection goes for `target` under `choice`.
FirstHop firstHopOf(const ServiceAddress& target, const ProxyChoice& choice);

struct HopConnection {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint endpoint;
  size_t tried = 0;      // attempts started, the winner's included
  size_t addresses = 0;  // addresses the lookup gave
};

class HopDial : public std::enable_shared_from_this<HopDial> {
 public:
  using Resolved = std::function<void(const std::vector<boost::asio::ip::tcp::endpoint>&)>;

  // Starts the lookup at once; the race follows it.
  static std::shared_ptr<HopDial> start(boost::asio::any_io_executor executor, FirstHop hop,
                                        const PinnedAddresses& pinned);

  // The connection that won. `onResolved` hears of the addresses before the race starts.
  // Errors: "resolve <host>: <reason>", "connect <host:port>: <reason>", or abort's reason.
  boost::asio::awaitable<Result<HopConnection>> connected(Resolved onResolved = {});

  // Gives up the lookup or the race under way; connected() then fails with `reason`.
  void abort(std::string reason);

 private:
  HopDial(boost::asio::any_io_executor executor, FirstHop hop, const PinnedAddresses& pinned);

  boost::asio::any_io_executor executor_;
  FirstHop hop_;
  std::shared_ptr<AddressLookup> lookup_;
  std::shared_ptr<AddressRace> race_;
  std::string abortReason_;
};

// A connected socket that belongs to no loop, for a blocking client (curl) to take over.
struct ConnectedSocket {
  UniqueFd fd;
  boost::asio::ip::tcp::endpoint endpoint;
};

}  // namespace orvane
