#include "net/road.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/as_tuple.h"
#include "common/async/task.h"
#include "common/links/link_error.h"
#include "net/address_lookup.h"
#include "net/proxy_tunnel.h"
#include "net/socks_tunnel.h"
#include "net/tls_failure.h"
#include "net/tls_peer.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string endpointText(const tcp::endpoint& endpoint) {
  return hostPortText(endpoint.address().to_string(), std::to_string(endpoint.port()));
}

std::string addressList(const std::vector<tcp::endpoint>& endpoints) {
  std::string list;
  for (const auto& endpoint : endpoints) {
    if (!list.empty()) list += ", ";
    list += endpoint.address().to_string();
  }
  return list;
}

void closeSocket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// The first hop, raced, with TCP_NODELAY set.
asio::awaitable<Result<tcp::socket>> connectFirstHop(asio::any_io_executor executor,
                                                     const Road& road, DialGuard& guard,
                                                     const DialProgress& progress) {
  const FirstHop hop = firstHopOf(road.target, road.proxy);
  auto dial = HopDial::start(executor, hop, road.pinned);
  Result<HopConnection> won = Error("");
  {
    auto step = guard.step([dial](const std::string& reason) { dial->abort(reason); });
    won = co_await dial->connected([&](const std::vector<tcp::endpoint>& endpoints) {
      if (progress)
        progress({DialStep::Kind::resolved, hop.host + " -> " + addressList(endpoints)});
    });
  }
  if (!won) co_return guard.failed(won.error());
  if (guard.gaveUp()) co_return guard.failed(Error("connect"));
  tcp::socket socket = std::move(won->socket);
  // Messages are small and each is meant to leave at once: without this, one sent right
  // after another waits for the peer's delayed acknowledgement (about 40 ms). Bursts are
  // still packed, by holding packets while the write queue drains.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (progress) {
    std::string detail = endpointText(won->endpoint);
    if (hop.proxy) detail += " (the proxy)";
    if (won->addresses > 1) {
      detail += ", attempt " + std::to_string(won->tried) + " of " +
                std::to_string(won->addresses) + " addresses";
    }
    progress({DialStep::Kind::connected, detail});
  }
  co_return socket;
}

}  // namespace

Result<Road> roadTo(const ServiceAddress& target, const NetworkSettings& settings) {
  auto proxy = chooseProxy(target, settings.proxyUrl, settings.environment);
  if (!proxy) return proxy.error();
  Road road{target, std::move(*proxy), std::nullopt, settings.pinned};
  if (target.secure) {
    auto trust = TrustedAuthorities::load(settings.caFile);
    if (!trust) return trust.error();
    road.trust = std::move(*trust);
  }
  return road;
}

ProxyUse httpClientUse(const Road& road) {
  // A SOCKS proxy only tunnels; an HTTP proxy forwards a plain request itself.
  const bool httpProxy = road.proxy.server && road.proxy.server->kind == ProxyKind::http;
  return road.target.secure || !httpProxy ? ProxyUse::tunnel : ProxyUse::forward;
}

namespace {

// The tunnel through an HTTP proxy: CONNECT.
asio::awaitable<Status> connectThroughHttpProxy(tcp::socket& socket, const Road& road,
                                                DialGuard& guard, const DialProgress& progress) {
  const ProxyServer& proxy = *road.proxy.server;
  Result<std::string> opened = Error("");
  {
    auto step = guard.step([&socket](const std::string&) { closeSocket(socket); });
    opened = co_await openTunnel(socket, proxy, road.target.host, road.target.port);
  }
  if (!opened) co_return guard.failed(opened.error());
  if (guard.gaveUp()) co_return guard.failed(Error("CONNECT"));
  if (progress) {
    progress({DialStep::Kind::tunnelled, hostPortText(road.target.host, road.target.port) +
                                             " through " + proxy.hostPort() + ": " + *opened});
  }
  co_return Status{};
}

// Where a SOCKS5 proxy is asked to connect: the name itself for socks5h, which the proxy looks
// up; for socks5 the first address the connector's own lookup of the name gives.
asio::awaitable<Result<std::string>> socksTarget(asio::any_io_executor executor, const Road& road,
                                                 DialGuard& guard, const DialProgress& progress) {
  if (road.proxy.server->kind == ProxyKind::socks5h) co_return road.target.host;
  auto lookup = AddressLookup::start(executor, road.target.host, road.target.port, road.pinned);
  Result<std::vector<tcp::endpoint>> endpoints = Error("");
  {
    auto step = guard.step([lookup](const std::string& reason) { lookup->abort(reason); });
    endpoints = co_await lookup->endpoints();
  }
  if (!endpoints) co_return guard.failed(endpoints.error());
  if (guard.gaveUp()) co_return guard.failed(Error("resolve"));
  if (progress) {
    progress({DialStep::Kind::resolved, road.target.host + " -> " + addressList(*endpoints)});
  }
  co_return endpoints->front().address().to_string();
}

// The tunnel through a SOCKS5 proxy: its handshake and CONNECT.
asio::awaitable<Status> connectThroughSocksProxy(asio::any_io_executor executor,
                                                 tcp::socket& socket, const Road& road,
                                                 DialGuard& guard, const DialProgress& progress) {
  const ProxyServer& proxy = *road.proxy.server;
  Result<std::string> target = co_await socksTarget(executor, road, guard, progress);
  if (!target) co_return target.error();
  Result<std::string> opened = Error("");
  {
    auto step = guard.step([&socket](const std::string&) { closeSocket(socket); });
    opened = co_await openSocksTunnel(socket, proxy, *target, road.target.port);
  }
  if (!opened) co_return guard.failed(opened.error());
  if (guard.gaveUp()) co_return guard.failed(Error("SOCKS5 CONNECT"));
  if (progress) {
    progress({DialStep::Kind::socksTunnelled, hostPortText(*target, road.target.port) +
                                                  " through " + proxy.hostPort() + ": " + *opened});
  }
  co_return Status{};
}

}  // namespace

asio::awaitable<Result<tcp::socket>> openRoad(asio::any_io_executor executor, const Road& road,
                                              ProxyUse use, DialGuard& guard,
                                              const DialProgress& progress) {
  Result<tcp::socket> socket = co_await connectFirstHop(executor, road, guard, progress);
  if (!socket) co_return socket.error();
  if (!road.proxy.server) co_return socket;
  if (road.proxy.server->kind != ProxyKind::http) {
    const Status tunnelled =
        co_await connectThroughSocksProxy(executor, *socket, road, guard, progress);
    if (!tunnelled) co_return tunnelled.error();
    co_return socket;
  }
  if (use == ProxyUse::forward) co_return socket;
  const Status tunnelled = co_await connectThroughHttpProxy(*socket, road, guard, progress);
  if (!tunnelled) co_return tunnelled.error();
  co_return socket;
}

asio::awaitable<Result<SecureRoad>> secureRoad(tcp::socket socket, const Road& road,
                                               DialGuard& guard, const DialProgress& progress) {
  if (!road.trust) co_return Error("no trusted authorities for a secure service");
  auto context = verifyingTlsContext(*road.trust);
  SecureRoad secure{context, asio::ssl::stream<tcp::socket>(std::move(socket), *context)};
  auto& tls = secure.stream;
  const Status named = expectPeer(tls.native_handle(), road.target.host);
  if (!named) co_return named.error();
  boost::system::error_code ec;
  {
    auto step = guard.step([&tls](const std::string&) { closeSocket(tls.next_layer()); });
    std::tie(ec) = co_await tls.async_handshake(asio::ssl::stream_base::client, asTuple);
  }
  if (ec) {
    co_return guard.failed(
        tlsHandshakeError(tls.native_handle(), ec, road.target.host, road.trust->sources()));
  }
  if (guard.gaveUp()) co_return guard.failed(Error("tls handshake"));
  if (progress) {
    progress({DialStep::Kind::verified, verifiedPeer(tls.native_handle(), road.target.host)});
  }
  co_return secure;
}

asio::awaitable<Status> probeRoad(asio::any_io_executor executor, const Road& road,
                                  std::chrono::steady_clock::duration limit, OneTimeSignal& abort,
                                  const DialProgress& progress) {
  DialGuard guard(executor, limit, abort);
  Result<tcp::socket> socket =
      co_await openRoad(executor, road, httpClientUse(road), guard, progress);
  if (!socket) co_return socket.error();
  if (!road.target.secure) {
    closeSocket(*socket);
    co_return Status{};
  }
  Result<SecureRoad> secure = co_await secureRoad(std::move(*socket), road, guard, progress);
  if (!secure) co_return secure.error();
  closeSocket(secure->stream.next_layer());
  co_return Status{};
}

namespace {

// A loop of the worker's own, with its reactor made at once. Asio makes the reactor's epoll and
// eventfd (and a timerfd, when it can) with the loop's first timer or socket, and throws when
// the process has no descriptor left for the first two: made here, that is this dial's failure,
// not the worker's end.
Result<std::unique_ptr<asio::io_context>> privateLoop(const FirstHop& hop) {
  try {
    auto loop = std::make_unique<asio::io_context>(1);
    const asio::steady_timer reactorMade(*loop);
    return loop;
  } catch (const boost::system::system_error& e) {
    return Error("connect " + hop.hostPort() +
                 ": no event loop for the dial: " + e.code().message());
  }
}

}  // namespace

// What an off-loop dial found, filled by its task on the private loop.
struct OffLoopDial {
  std::optional<Result<tcp::socket>> socket;
  tcp::endpoint peer;
  bool connected = false;  // the first hop answered
};

asio::awaitable<void> dialOffLoop(const Road& road, ProxyUse use, std::chrono::milliseconds limit,
                                  OneTimeSignal& abort, OffLoopDial& dial) {
  const auto executor = co_await asio::this_coro::executor;
  DialGuard guard(executor, limit, abort);
  const DialProgress noteConnected = [&dial](const DialStep& step) {
    if (step.kind == DialStep::Kind::connected) dial.connected = true;
  };
  Result<tcp::socket> socket = co_await openRoad(executor, road, use, guard, noteConnected);
  if (socket) {
    boost::system::error_code ec;
    dial.peer = socket->remote_endpoint(ec);
  }
  dial.socket.emplace(std::move(socket));
}

Result<ConnectedSocket> openRoadOffLoop(const Road& road, ProxyUse use,
                                        std::chrono::milliseconds limit) {
  const FirstHop hop = firstHopOf(road.target, road.proxy);
  auto made = privateLoop(hop);
  if (!made) return made.error();
  asio::io_context& loop = **made;
  OffLoopDial dial;
  {
    // Never raised: the guard's limit ends the dial. Gone before the loop.
    OneTimeSignal neverAborted(loop.get_executor());
    spawnTask(loop.get_executor(), "dial off the loop",
              dialOffLoop(road, use, limit, neverAborted, dial));
    // What the dial leaves behind (the losers' completions, the guard's watch) runs out too.
    loop.run();
  }
  if (!dial.socket)
    return Error("connect " + hop.hostPort() + ": the dial ended without an answer");
  if (!*dial.socket) {
    if (!dial.connected && isLinkError(dial.socket->error(), LinkErrc::dialLimit)) {
      return Error("connect " + hop.hostPort() + ": no connection within " +
                   std::to_string(limit.count()) + " ms");
    }
    return dial.socket->error();
  }
  boost::system::error_code ec;
  const int fd = (*dial.socket)->release(ec);
  if (ec) return Error("connect " + hop.hostPort() + ": " + ec.message());
  return ConnectedSocket{UniqueFd(fd), dial.peer};
}

}  // namespace orvane
