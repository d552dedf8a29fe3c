// A tunnel through a real SOCKS5 proxy (microsocks, on a loopback port), with and without a user
// and password, to an address (socks5, the name looked up by the connector or given as an
// address) and to a name (socks5h, looked up by the proxy): once it is open, bytes go through
// it both ways; a proxy that refuses says how.
#include "net/socks_tunnel.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/async/as_tuple.h"
#include "net/address_lookup.h"
#include "support/real_socks_proxy.h"
#include "support/server_process.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

asio::awaitable<void> echoBack(tcp::socket peer) {
  std::array<char, 1024> bytes;
  while (true) {
    auto [readError, size] = co_await peer.async_read_some(asio::buffer(bytes), asTuple);
    if (readError) co_return;
    auto [writeError, written] =
        co_await asio::async_write(peer, asio::buffer(bytes.data(), size), asTuple);
    if (writeError) co_return;
  }
}

asio::awaitable<void> acceptEchoes(tcp::acceptor& acceptor) {
  while (true) {
    auto [error, peer] = co_await acceptor.async_accept(asTuple);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), echoBack(std::move(peer)), asio::detached);
  }
}

// Sends back whatever it reads, on 127.0.0.1 and, where the system has it, on ::1 at the same
// port: a proxy that looks "localhost" up takes whichever address the system gives first.
class EchoServer {
 public:
  explicit EchoServer(asio::io_context& io) : v4_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = v4_.local_endpoint().port();
    boost::system::error_code ec;
    v6_.open(tcp::v6(), ec);
    if (!ec) v6_.set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6_.bind({asio::ip::make_address("::1"), port_}, ec);
    if (!ec) v6_.listen(asio::socket_base::max_listen_connections, ec);
    for (tcp::acceptor* acceptor : {&v4_, &v6_}) {
      if (acceptor->is_open()) asio::co_spawn(io, acceptEchoes(*acceptor), asio::detached);
    }
  }
  std::string port() const { return std::to_string(port_); }

 private:
  tcp::acceptor v4_;
  tcp::acceptor v6_{v4_.get_executor()};
  unsigned short port_ = 0;
};

struct TunnelOutcome {
  std::optional<Result<std::string>> opened;
  std::string echoed;  // what came back through the tunnel
};

// Connects to the proxy, opens the tunnel to host:port, and sends a line through it.
TunnelOutcome tunnelThrough(const ProxyServer& proxy, std::string host, const std::string& port,
                            bool lookUpFirst) {
  asio::io_context io(1);
  EchoServer echo(io);
  const std::string targetPort = port.empty() ? echo.port() : port;
  TunnelOutcome outcome;
  const std::string line = "through the tunnel\n";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // As the dial does for socks5: the connector's own lookup, its first address sent.
        if (lookUpFirst) {
          auto lookup = AddressLookup::start(io.get_executor(), host, targetPort, {});
          auto endpoints = co_await lookup->endpoints();
          if (!endpoints) {
            outcome.opened.emplace(endpoints.error());
            io.stop();
            co_return;
          }
          host = endpoints->front().address().to_string();
        }
        tcp::socket socket(io);
        auto [connectError] =
            co_await socket.async_connect({asio::ip::make_address(proxy.host),
                                           static_cast<unsigned short>(std::stoi(proxy.port))},
                                          asTuple);
        if (connectError) {
          outcome.opened.emplace(Error("connect to the proxy: " + connectError.message()));
          io.stop();
          co_return;
        }
        outcome.opened.emplace(co_await openSocksTunnel(socket, proxy, host, targetPort));
        if (*outcome.opened) {
          co_await asio::async_write(socket, asio::buffer(line), asTuple);
          std::string back(line.size(), '\0');
          auto [readError, got] = co_await asio::async_read(socket, asio::buffer(back), asTuple);
          outcome.echoed = back.substr(0, got);
        }
        io.stop();
      },
      asio::detached);
  io.run_for(scaled(std::chrono::milliseconds(5s)));
  return outcome;
}

ProxyServer socksServer(const RealSocksProxy& real, ProxyKind kind, std::string user = {},
                        std::string password = {}) {
  ProxyServer proxy;
  proxy.host = "127.0.0.1";
  proxy.port = std::to_string(real.port());
  proxy.kind = kind;
  proxy.hasCredentials = !user.empty();
  proxy.user = std::move(user);
  proxy.password = std::move(password);
  return proxy;
}

TEST(SocksTunnel, ThroughARealProxy) {
  RealSocksProxy open;
  RealSocksProxy guarded({"alice", "s3cret"});
  const std::string closedPort = std::to_string(freeLoopbackPort());
  struct Case {
    std::string name;
    ProxyServer proxy;
    std::string host;
    std::string port;  // empty: the echo server's
    bool lookUpFirst = false;
    std::string error = {};  // empty: the tunnel opens and carries bytes
  };
  const std::vector<Case> cases = {
      {"socks5, an address", socksServer(open, ProxyKind::socks5), "127.0.0.1", ""},
      {"socks5, the name looked up by the connector", socksServer(open, ProxyKind::socks5),
       "localhost", "", true},
      {"socks5h, a name the proxy looks up", socksServer(open, ProxyKind::socks5h), "localhost",
       ""},
      {"socks5 with a user and password",
       socksServer(guarded, ProxyKind::socks5, "alice", "s3cret"), "127.0.0.1", ""},
      {"socks5h with a user and password",
       socksServer(guarded, ProxyKind::socks5h, "alice", "s3cret"), "localhost", ""},
      {"a closed port", socksServer(open, ProxyKind::socks5), "127.0.0.1", closedPort, false,
       "proxy " + open.hostPort() + " refused CONNECT: SOCKS5 reply 5, connection refused"},
      {"a closed port behind the user and password",
       socksServer(guarded, ProxyKind::socks5h, "alice", "s3cret"), "127.0.0.1", closedPort, false,
       "proxy " + guarded.hostPort() + " refused CONNECT: SOCKS5 reply 5, connection refused"},
      {"no user and password where one is wanted", socksServer(guarded, ProxyKind::socks5h),
       "localhost", "", false,
       "proxy " + guarded.hostPort() +
           " accepts none of the offered authentication methods (offered: no authentication; "
           "the proxy URL has no user and password)"},
      {"a wrong password", socksServer(guarded, ProxyKind::socks5h, "alice", "wrong"), "localhost",
       "", false, "proxy " + guarded.hostPort() + " refused the user name and password"},
  };
  for (const Case& c : cases) {
    const TunnelOutcome outcome = tunnelThrough(c.proxy, c.host, c.port, c.lookUpFirst);
    ASSERT_TRUE(outcome.opened) << c.name << ": the handshake did not end";
    if (c.error.empty()) {
      ASSERT_TRUE(*outcome.opened) << c.name << ": " << outcome.opened->error().text();
      EXPECT_TRUE((*outcome.opened)->starts_with("SOCKS5 reply 0, succeeded (bound address "))
          << c.name << ": " << **outcome.opened;
      EXPECT_EQ(outcome.echoed, "through the tunnel\n") << c.name;
    } else {
      ASSERT_FALSE(*outcome.opened) << c.name;
      EXPECT_EQ(outcome.opened->error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::test
