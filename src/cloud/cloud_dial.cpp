#include "cloud/cloud_dial.h"

#include <boost/asio/ip/tcp.hpp>

#include "cloud/plain_connection.h"
#include "cloud/tls_connection.h"
#include "net/dial_guard.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The connection on the open road, secured first for wss://.
asio::awaitable<Result<std::shared_ptr<CloudConnection>>> connectionOn(
    asio::any_io_executor executor, tcp::socket socket, const CloudUrl& url,
    const std::string& token, const Road& road, DialGuard& guard, const DialProgress& progress) {
  if (!url.secure) co_return makePlainConnection(executor, token, std::move(socket));
  Result<SecureRoad> secured = co_await secureRoad(std::move(socket), road, guard, progress);
  if (!secured) co_return secured.error();
  co_return makeTlsConnection(executor, token, std::move(*secured));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<CloudConnection>>> dialCloudConnection(
    asio::any_io_executor executor, const CloudUrl& url, const std::string& token, const Road& road,
    std::chrono::steady_clock::duration limit, OneTimeSignal& abort, const DialProgress& progress) {
  // Written into the upgrade request as it stands, a line break would end the header early
  // and add headers of whoever set the token.
  if (holdsControlCharacter(token)) {
    co_return Error("the token (CONNECTOR_HOST_TOKEN or host_token) holds a control character");
  }
  if (url.secure && !road.trust) co_return Error("no trusted authorities for a wss:// dial");
  DialGuard guard(executor, limit, abort);
  Result<tcp::socket> socket = co_await openRoad(executor, road, ProxyUse::tunnel, guard, progress);
  if (!socket) co_return socket.error();
  auto connection =
      co_await connectionOn(executor, std::move(*socket), url, token, road, guard, progress);
  if (!connection) co_return connection.error();

  Status upgraded;
  {
    auto step = guard.step([connection = *connection](const std::string& reason) {
      connection->close(Error(reason));
    });
    upgraded = co_await (*connection)->upgrade(url);
  }
  if (!upgraded) co_return guard.failed(upgraded.error());
  if (guard.gaveUp()) co_return guard.failed(Error("upgrade"));
  // The client's handshake completes only on "101 Switching Protocols".
  if (progress) progress({DialStep::Kind::upgraded, "HTTP 101"});
  co_return connection;
}

}  // namespace orvane
