#include "net/socks_tunnel.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/async/as_tuple.h"
#include "net/socks5_handshake.h"

namespace orvane {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> openSocksTunnel(asio::ip::tcp::socket& socket,
                                                     const ProxyServer& proxy,
                                                     std::string_view host, std::string_view port) {
  auto handshake = Socks5Handshake::start(proxy, host, port);
  if (!handshake) co_return handshake.error();
  const std::string proxyName = "proxy " + proxy.hostPort();
  std::string received;
  while (true) {
    auto action = handshake->resume(received);
    if (!action) co_return action.error();
    received.clear();
    switch (action->kind) {
      case SocksAction::Kind::done:
        co_return action->outcome;
      case SocksAction::Kind::write: {
        auto [error, written] =
            co_await asio::async_write(socket, asio::buffer(action->bytes), asTuple);
        if (error) {
          co_return Error(proxyName + ": send SOCKS5 " + std::string(action->step) + ": " +
                          error.message());
        }
        break;
      }
      case SocksAction::Kind::read: {
        // Exactly what the handshake asks for: a byte more could be the tunnel's.
        received.resize(action->size);
        auto [error, got] = co_await asio::async_read(socket, asio::buffer(received), asTuple);
        // A proxy that closed midway: the handshake names what was cut short.
        if (error == asio::error::eof) {
          received.resize(got);
        } else if (error) {
          co_return Error(proxyName + ": read SOCKS5 " + std::string(action->step) + ": " +
                          error.message());
        }
        break;
      }
    }
  }
}

}  // namespace orvane
