#include "cloud/cloud_dial.h"

#include <functional>
#include <tuple>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/plain_connection.h"
#include "cloud/proxy_tunnel.h"
#include "cloud/tls_connection.h"
#include "cloud/tls_peer.h"
#include "common/as_tuple.h"
#include "common/link_error.h"
#include "common/task.h"
#include "net/first_hop.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What the watch does when it gives up: stop the step under way, which then fails.
using StopStep = std::function<void(const std::string& reason)>;

struct DialWatch {
  explicit DialWatch(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  StopStep stopStep;
  bool finished = false;
  std::string giveUpReason;
  bool timedOut = false;  // given up at the deadline, not by an abort
};

asio::awaitable<void> watchDial(std::shared_ptr<DialWatch> watch, OneTimeSignal& abort) {
  using namespace asio::experimental::awaitable_operators;
  const auto first = co_await (abort.wait() || watch->timer.async_wait(asTuple));
  if (watch->finished) co_return;
  watch->timedOut = first.index() != 0;
  watch->giveUpReason = watch->timedOut ? dialLimitError().text() : "dial aborted";
  if (watch->stopStep) watch->stopStep(watch->giveUpReason);
}

// Keeps one dial within its limit: at the deadline, or when `abort` is raised, the step under
// way is stopped and the dial fails with why it was given up.
class DialGuard {
 public:
  DialGuard(asio::any_io_executor executor, std::chrono::steady_clock::duration limit,
            OneTimeSignal& abort)
      : watch_(std::make_shared<DialWatch>(executor)) {
    watch_->timer.expires_after(limit);
    spawnTask(executor, "dial watch", watchDial(watch_, abort));
  }
  ~DialGuard() {
    watch_->finished = true;
    watch_->timer.cancel();
  }
  DialGuard(const DialGuard&) = delete;
  DialGuard& operator=(const DialGuard&) = delete;

  // One step of the dial, for as long as it is in scope: giving up runs `stop`, which makes the
  // step fail; at once when the dial was given up between two steps.
  class Step {
   public:
    Step(DialWatch& watch, StopStep stop) : watch_(watch) {
      watch_.stopStep = std::move(stop);
      if (!watch_.giveUpReason.empty()) watch_.stopStep(watch_.giveUpReason);
    }
    ~Step() { watch_.stopStep = nullptr; }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    DialWatch& watch_;
  };
  [[nodiscard]] Step step(StopStep stop) { return Step(*watch_, std::move(stop)); }

  bool gaveUp() const { return !watch_->giveUpReason.empty(); }
  // `error`, unless the dial was given up: the step's own error then only says it was stopped.
  Error failed(Error error) const {
    if (!gaveUp()) return error;
    return watch_->timedOut ? dialLimitError() : Error(watch_->giveUpReason);
  }

 private:
  std::shared_ptr<DialWatch> watch_;
};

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

// How a route uses the proxy, when there is one.
enum class ThroughProxy {
  tunnel,   // CONNECT, then the service's own bytes (the WebSocket, any TLS)
  request,  // the connection to the proxy itself, as an HTTP client sends a plain request
};

// The TCP connection to `target`, or to the proxy chosen for it and through its tunnel.
asio::awaitable<Result<tcp::socket>> openRoute(asio::any_io_executor executor,
                                               const ServiceAddress& target,
                                               const CloudRoute& route, ThroughProxy through,
                                               DialGuard& guard, const DialProgress& progress) {
  const ProxyServer* proxy = route.proxy.server ? &*route.proxy.server : nullptr;
  const FirstHop hop = firstHopOf(target, route.proxy);

  auto dial = HopDial::start(executor, hop, route.pinned);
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
    if (proxy) detail += " (the proxy)";
    if (won->addresses > 1) {
      detail += ", attempt " + std::to_string(won->tried) + " of " +
                std::to_string(won->addresses) + " addresses";
    }
    progress({DialStep::Kind::connected, detail});
  }
  if (!proxy || through == ThroughProxy::request) co_return socket;

  Result<std::string> opened = Error("");
  {
    auto step = guard.step([&socket](const std::string&) { closeSocket(socket); });
    opened = co_await openTunnel(socket, *proxy, target.host, target.port);
  }
  if (!opened) co_return guard.failed(opened.error());
  if (guard.gaveUp()) co_return guard.failed(Error("CONNECT"));
  if (progress) {
    progress({DialStep::Kind::tunnelled, hostPortText(target.host, target.port) + " through " +
                                             proxy->hostPort() + ": " + *opened});
  }
  co_return socket;
}

}  // namespace

Result<CloudRoute> routeTo(const ServiceAddress& target, const NetworkSettings& settings) {
  auto proxy = chooseProxy(target, settings.proxyUrl, settings.environment);
  if (!proxy) return proxy.error();
  CloudRoute route{std::move(*proxy), std::nullopt, settings.pinned};
  if (target.secure) {
    auto trust = TrustedAuthorities::load(settings.caFile);
    if (!trust) return trust.error();
    route.trust = std::move(*trust);
  }
  return route;
}

asio::awaitable<Result<std::shared_ptr<CloudConnection>>> dialCloudConnection(
    asio::any_io_executor executor, const CloudUrl& url, const std::string& token,
    const CloudRoute& route, std::chrono::steady_clock::duration limit, OneTimeSignal& abort,
    const DialProgress& progress) {
  // Written into the upgrade request as it stands, a line break would end the header early
  // and add headers of whoever set the token.
  if (holdsControlCharacter(token)) {
    co_return Error("the token (CONNECTOR_HOST_TOKEN or host_token) holds a control character");
  }
  if (url.secure && !route.trust) co_return Error("no trusted authorities for a wss:// dial");
  DialGuard guard(executor, limit, abort);
  Result<tcp::socket> socket =
      co_await openRoute(executor, url.address(), route, ThroughProxy::tunnel, guard, progress);
  if (!socket) co_return socket.error();

  auto connection = url.secure ? makeTlsConnection(executor, token, *route.trust)
                               : makePlainConnection(executor, token);
  connection->socket() = std::move(*socket);
  Status upgraded;
  {
    auto step =
        guard.step([connection](const std::string& reason) { connection->close(Error(reason)); });
    upgraded = co_await connection->handshake(url, progress);
  }
  if (!upgraded) co_return guard.failed(upgraded.error());
  if (guard.gaveUp()) co_return guard.failed(Error("upgrade"));
  // The client's handshake completes only on "101 Switching Protocols".
  if (progress) progress({DialStep::Kind::upgraded, "HTTP 101"});
  co_return connection;
}

asio::awaitable<Status> probeService(asio::any_io_executor executor, const ServiceAddress& target,
                                     const CloudRoute& route,
                                     std::chrono::steady_clock::duration limit,
                                     OneTimeSignal& abort, const DialProgress& progress) {
  DialGuard guard(executor, limit, abort);
  // An HTTP client sends a plain request to the proxy itself and tunnels only TLS.
  const ThroughProxy through = target.secure ? ThroughProxy::tunnel : ThroughProxy::request;
  Result<tcp::socket> socket =
      co_await openRoute(executor, target, route, through, guard, progress);
  if (!socket) co_return socket.error();
  if (!target.secure) {
    closeSocket(*socket);
    co_return Status{};
  }
  if (!route.trust) co_return Error("no trusted authorities for an https:// service");
  auto context = verifyingTlsContext(*route.trust);
  asio::ssl::stream<tcp::socket> tls(std::move(*socket), *context);
  const Status named = expectPeer(tls.native_handle(), target.host);
  if (!named) co_return named;
  boost::system::error_code ec;
  {
    auto step = guard.step([&tls](const std::string&) { closeSocket(tls.next_layer()); });
    std::tie(ec) = co_await tls.async_handshake(asio::ssl::stream_base::client, asTuple);
  }
  if (ec) {
    const std::string refused = refusal(tls.native_handle());
    if (progress && !refused.empty()) progress({DialStep::Kind::refused, refused});
    co_return guard.failed(Error("tls handshake: " + ec.message()));
  }
  if (guard.gaveUp()) co_return guard.failed(Error("tls handshake"));
  if (progress)
    progress({DialStep::Kind::verified, verifiedPeer(tls.native_handle(), target.host)});
  closeSocket(tls.next_layer());
  co_return Status{};
}

}  // namespace orvane
