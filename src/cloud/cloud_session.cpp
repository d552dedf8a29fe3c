#include "cloud/cloud_session.h"

#include "cloud/cloud_connection.h"
#include "cloud/cloud_dial.h"
#include "cloud/cloud_url.h"
#include "common/async/task.h"
#include "common/json/json_text.h"
#include "common/log/logger.h"
#include "common/time/clock.h"

namespace orvane {

// The version the cloud host has always been told in "register": a fixed text, not the
// build's version, which the User-Agent of the same handshake carries.
constexpr std::string_view kRegisterVersion = "0.1.0";

nlohmann::json registerMessage(const std::string& token) {
  return {{"kind", "register"},
          {"plugin", "orvane-cloud-connector"},
          {"version", kRegisterVersion},
          {"protocol", 1},
          {"token", token},
          {"ts", unixSeconds()}};
}

namespace {

namespace asio = boost::asio;

void route(CloudLink& cloud, CloudConnection& connection, CloudMessage message) {
  switch (message.kind) {
    case CloudMessage::Kind::request:
      cloud.takeRequest(std::move(message.request));
      break;
    case CloudMessage::Kind::response:
      if (message.reqID.empty()) break;
      cloud.deliverResponse(message.reqID, std::move(message.whole));
      break;
    case CloudMessage::Kind::ping:
      connection.post(wireText(nlohmann::json{{"kind", "pong"}, {"ts", unixSeconds()}}));
      break;
    case CloudMessage::Kind::ignored:
      log::debug("ignoring ws message kind", {{"kind", message.kindText}});
      break;
  }
}

// The next message, decided. Its text goes with it, held once: by a request's params or a
// response whose files' texts stay in it, else not at all. A large message is decided on the
// cloud link's decider while the loop serves both links; the read loop waits for it, so
// messages are still decided in the order they came.
asio::awaitable<Result<CloudMessage>> nextMessage(CloudLink& cloud, CloudConnection& connection) {
  Result<std::string> text = co_await connection.read();
  if (!text) co_return text.error();
  connection.noteRead();
  if (text->size() < cloud.decidedAside) co_return readCloudMessage(std::move(*text));
  std::function<Result<CloudMessage>()> decide = [&text] {
    return readCloudMessage(std::move(*text));
  };
  co_return co_await cloud.decider.run(std::move(decide));
}

// Reads until a read fails or a message is not a JSON object, and returns why.
asio::awaitable<Status> readMessages(CloudLink& cloud, CloudConnection& connection) {
  while (true) {
    // Take in no new requests while the bus cannot take their frames: the pressure goes
    // back to the cloud host instead of piling up here.
    if (cloud.peer().requestsBlocked()) co_await cloud.peer().roomForRequests();
    // Nor while the queue toward the cloud host is full: every request read is an answer to
    // send, and a peer that asks faster than it reads would otherwise grow that queue
    // without end. A peer that reads nothing at all is dropped at the write limit.
    // A connection closed meanwhile fails the read below, with the reason it was closed.
    if (connection.full()) (void)co_await connection.roomToSend();
    Result<CloudMessage> message = co_await nextMessage(cloud, connection);
    if (!message) co_return message.error();
    route(cloud, connection, std::move(*message));
  }
}

}  // namespace

asio::awaitable<Status> runCloudConnection(CloudLink& cloud, CloudAddress address,
                                           OneTimeSignal& stop) {
  auto url = parseCloudUrl(address.url);
  if (!url) co_return url.error();
  if (!url->secure && !isLoopbackHost(url->host)) {
    log::warn("host token sent unencrypted over ws://, use wss://", {{"url", url->logName}});
  }

  auto road = roadTo(url->address(), address.network);
  if (!road) co_return road.error();
  auto dialed = co_await dialCloudConnection(cloud.executor, *url, address.token, *road,
                                             cloud.timings.handshakeLimit, stop);
  if (!dialed) co_return dialed.error();
  std::shared_ptr<CloudConnection> connection = std::move(*dialed);
  const ConnectionLimits limits{
      cloud.queueLimit,
      cloud.messageLimit,
      {cloud.timings.pingPeriod, cloud.timings.readDeadline, cloud.timings.writeLimit}};
  if (Status started = connection->start(limits); !started) {
    connection->close(started.error());
    co_return started.error();
  }

  cloud.attach(connection);
  cloud.status.url = url->logName;
  cloud.status.connected(road->proxy.server ? road->proxy.server->hostPort() : std::string(),
                         connection->peerAddress());
  if (road->proxy.server) {
    log::info("host ws connected",
              {{"url", url->logName}, {"proxy", road->proxy.server->hostPort()}});
  } else {
    log::info("host ws connected", {{"url", url->logName}});
  }
  connection->post(wireText(registerMessage(address.token)));

  const Status ended = co_await readMessages(cloud, *connection);

  connection->close(ended.error());
  cloud.detach(connection);
  co_return ended;
}

}  // namespace orvane
