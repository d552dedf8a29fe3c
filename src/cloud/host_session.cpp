#include "cloud/host_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cloud/heartbeat.h"
#include "cloud/host_connection.h"
#include "cloud/host_request.h"
#include "cloud/host_url.h"
#include "cloud/send_ws.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "common/logger.h"
#include "config/config.h"

namespace orvane {
namespace {

namespace asio = boost::asio;

nlohmann::json registerMessage(const std::string& token) {
  return {{"kind", "register"}, {"plugin", "orvane-cloud-connector"},
          {"version", "0.1.0"}, {"protocol", 1},
          {"token", token},     {"ts", unixSeconds()}};
}

// A member that is missing or not text reads as the empty text.
std::string textMember(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void startRelay(Bridge& bridge, const nlohmann::json& message) {
  std::string reqID = textMember(message, "request_id");
  std::string method = normalizeMethod(textMember(message, "method"));
  RawJson params;
  if (auto it = message.find("params"); it != message.end()) params = RawJson::of(*it);
  asio::co_spawn(bridge.executor,
                 handleHostRequest(bridge, std::move(reqID), std::move(method), std::move(params)),
                 asio::detached);
}

void deliverResponse(Bridge& bridge, nlohmann::json message) {
  const std::string reqID = textMember(message, "request_id");
  if (reqID.empty()) return;
  bridge.hostPending.deliverOnce(reqID, std::move(message));
}

void route(Bridge& bridge, HostConnection& connection, nlohmann::json message) {
  const std::string kind = textMember(message, "kind");
  if (kind == "request") {
    startRelay(bridge, message);
  } else if (kind == "response") {
    deliverResponse(bridge, std::move(message));
  } else if (kind == "ping") {
    connection.post(wireText(nlohmann::json{{"kind", "pong"}, {"ts", unixSeconds()}}));
  } else {
    log::debug("ignoring ws message kind", {{"kind", kind}});
  }
}

// Reads until a read fails or a message is not a JSON object, and returns why.
asio::awaitable<Error> readMessages(Bridge& bridge, HostConnection& connection) {
  while (true) {
    Result<std::string> text = co_await connection.read();
    if (!text) co_return text.error();
    connection.renewReadDeadline(bridge.timings.readDeadline);

    auto message = json::parseFirstValue(*text);
    if (!message) co_return Error::wrap("read host message", message.error());
    if (message->is_null()) *message = nlohmann::json::object();  // routed as "kind" missing
    if (!message->is_object()) co_return Error("read host message: not a JSON object");
    route(bridge, connection, std::move(*message));
  }
}

}  // namespace

std::string normalizeMethod(std::string_view method) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = method.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  method = method.substr(first, method.find_last_not_of(kSpace) - first + 1);
  constexpr std::string_view kPrefix = "chains.";
  if (method.substr(0, kPrefix.size()) == kPrefix) method.remove_prefix(kPrefix.size());
  return std::string(method);
}

asio::awaitable<Error> dialHost(Bridge& bridge, OneTimeSignal& stop) {
  const Config config = currentConfig();
  auto url = parseHostUrl(config.HostWSURL);
  if (!url) co_return url.error();

  auto dialed = co_await dialHostConnection(bridge.executor, *url, config.HostToken,
                                            bridge.timings.handshakeLimit, stop);
  if (!dialed) co_return dialed.error();
  std::shared_ptr<HostConnection> connection = std::move(*dialed);

  bridge.wsConn = connection;
  log::info("host ws connected", {{"url", url->logName}});
  connection->post(wireText(registerMessage(config.HostToken)));
  connection->renewReadDeadline(bridge.timings.readDeadline);
  auto stopPing = std::make_shared<OneTimeSignal>(bridge.executor);
  asio::co_spawn(bridge.executor, runHeartbeat(stopPing, bridge, connection), asio::detached);

  Error ended = co_await readMessages(bridge, *connection);

  stopPing->raise();
  connection->close(ended.text());
  if (bridge.wsConn == connection) bridge.wsConn.reset();
  co_return ended;
}

}  // namespace orvane
