/*
 * Runs one session with the cloud host from dial to end. dialHost takes the configuration,
 * connects, publishes the connection in cloud.wsConn, posts the register message and then stays in
 * readMessages until the session ends. Each message is routed by its kind: requests go to
 * cloud.onRequest, responses to cloud.hostPending, and pings are answered with a pong. The error
 * that ended the reading is returned once the heartbeat has been told to stop and the connection
 * closed.
 */
#include "cloud/host_session.h"

#include "cloud/heartbeat.h"
#include "cloud/host_connection.h"
#include "cloud/host_url.h"
#include "cloud/send_ws.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "common/logger.h"
#include "common/task.h"
#include "common/version.h"
#include "config/config.h"

namespace orvane {
namespace {

namespace asio = boost::asio;

nlohmann::json registerMessage(const std::string& token) {
  return {{"kind", "register"},  {"plugin", "orvane-cloud-connector"},
          {"version", kVersion}, {"protocol", 1},
          {"token", token},      {"ts", unixSeconds()}};
}

// A member that is missing or not text reads as the empty text.
std::string textMember(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A missing id or method is not rejected here but passed on as empty text, and missing params
// leave the request's default in place.
void startRelay(CloudLink& cloud, const nlohmann::json& message) {
  CloudRequest request;
  request.reqID = textMember(message, "request_id");
  request.method = normalizeMethod(textMember(message, "method"));
  if (auto it = message.find("params"); it != message.end()) request.params = RawJson::of(*it);
  if (cloud.onRequest) cloud.onRequest(std::move(request));
}

void deliverResponse(CloudLink& cloud, nlohmann::json message) {
  const std::string reqID = textMember(message, "request_id");
  // The id is what pairs a response with its request, so a response without one is dropped.
  if (reqID.empty()) return;
  cloud.hostPending.deliverOnce(reqID, std::move(message));
}

void route(CloudLink& cloud, HostConnection& connection, nlohmann::json message) {
  const std::string kind = textMember(message, "kind");
  if (kind == "request") {
    startRelay(cloud, message);
  } else if (kind == "response") {
    deliverResponse(cloud, std::move(message));
  } else if (kind == "ping") {
    connection.post(wireText(nlohmann::json{{"kind", "pong"}, {"ts", unixSeconds()}}));
  } else {
    log::debug("ignoring ws message kind", {{"kind", kind}});
  }
}

// Reads until a read fails or a message is not a JSON object, and returns why.
asio::awaitable<Error> readMessages(CloudLink& cloud, HostConnection& connection) {
  while (true) {
    // Take in no new requests while the bus cannot take their frames: the pressure goes
    // back to the cloud host instead of piling up here.
    if (cloud.requestsBlocked && cloud.requestsBlocked()) co_await cloud.roomForRequests();
    Result<std::string> text = co_await connection.read();
    if (!text) co_return text.error();
    connection.noteRead();

    auto message = json::parseFirstValue(*text);
    if (!message) co_return Error::wrap("read host message", message.error());
    if (message->is_null()) *message = nlohmann::json::object();  // routed as "kind" missing
    // `[]` or `5` ends the whole session here, while `null` became `{}` above and is only logged
    // as an unknown kind.
    if (!message->is_object()) co_return Error("read host message: not a JSON object");
    route(cloud, connection, std::move(*message));
  }
}

}  // namespace

// Trims first, then strips the prefix once: " chains.list\n" gives "list" and "chains.chains.x"
// gives "chains.x". Blank text and a bare "chains." both give empty text.
std::string normalizeMethod(std::string_view method) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = method.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  method = method.substr(first, method.find_last_not_of(kSpace) - first + 1);
  constexpr std::string_view kPrefix = "chains.";
  if (method.substr(0, kPrefix.size()) == kPrefix) method.remove_prefix(kPrefix.size());
  return std::string(method);
}

asio::awaitable<Error> dialHost(CloudLink& cloud, OneTimeSignal& stop) {
  // One snapshot serves the whole session, so the URL dialled and the token sent come from the
  // same configuration even if it changes during the dial.
  const Config config = currentConfig();
  auto url = parseHostUrl(config.HostWSURL);
  if (!url) co_return url.error();
  if (!url->secure && !isLoopbackHost(url->host)) {
    log::warn("host token sent unencrypted over ws://, use wss://", {{"url", url->logName}});
  }

  auto dialed = co_await dialHostConnection(cloud.executor, *url, config.HostToken,
                                            cloud.timings.handshakeLimit, stop);
  if (!dialed) co_return dialed.error();
  std::shared_ptr<HostConnection> connection = std::move(*dialed);
  connection->setLimits(cloud.queueLimit, cloud.timings.writeLimit);

  cloud.wsConn = connection;
  log::info("host ws connected", {{"url", url->logName}});
  connection->post(wireText(registerMessage(config.HostToken)));
  connection->renewReadDeadline(cloud.timings.readDeadline);
  // Shared with the heartbeat, which runs as its own task and may still hold the signal after this
  // coroutine has returned.
  auto stopPing = std::make_shared<OneTimeSignal>(cloud.executor);
  spawnTask(cloud.executor, "heartbeat", runHeartbeat(stopPing, cloud, connection));

  Error ended = co_await readMessages(cloud, *connection);

  stopPing->raise();
  connection->close(ended.text());
  // Cleared only while it is still this connection; if another has taken its place, a plain reset
  // would cut senders off from the new one.
  if (cloud.wsConn == connection) cloud.wsConn.reset();
  co_return ended;
}

}  // namespace orvane
