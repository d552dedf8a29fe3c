/*
 * Turns messages into wire text and hands them to the cloud link's current connection. The JSON
 * overloads serialise and delegate to sendWSText or queueWSText, which alone look at cloud.wsConn.
 */
#include "cloud/send_ws.h"

#include "cloud/cloud_connection.h"
#include "common/json_text.h"

namespace orvane {

std::string wireText(const nlohmann::json& message) {
  std::string text = json::dump(message);
  text += '\n';
  return text;
}

std::string wireText(const JsonObject& message) {
  std::string text = message.dump();
  text += '\n';
  return text;
}

boost::asio::awaitable<Status> sendWSText(CloudLink& cloud, std::string text) {
  // Hold the connection: it may be replaced while this message waits for its turn.
  std::shared_ptr<CloudConnection> connection = cloud.wsConn;
  if (!connection) co_return Error("ws not connected");
  co_return co_await connection->write(std::move(text));
}

// Not a coroutine itself: the message is serialised during the call, so it need not outlive the
// returned awaitable. With co_await in this body, the reference would have to stay valid until
// then.
boost::asio::awaitable<Status> sendWS(CloudLink& cloud, const nlohmann::json& message) {
  return sendWSText(cloud, wireText(message));
}

boost::asio::awaitable<Status> sendWS(CloudLink& cloud, const JsonObject& message) {
  return sendWSText(cloud, wireText(message));
}

boost::asio::awaitable<Status> queueWSText(CloudLink& cloud, std::string text, SendFailed failed) {
  // Looked up when the coroutine first runs, not when it is created, so a reconnect in between is
  // picked up. The local copy then keeps that connection alive while waiting.
  std::shared_ptr<CloudConnection> connection = cloud.wsConn;
  if (!connection) co_return Error("ws not connected");
  co_return co_await connection->queue(std::move(text), std::move(failed));
}

boost::asio::awaitable<Status> queueWS(CloudLink& cloud, const nlohmann::json& message,
                                       SendFailed failed) {
  return queueWSText(cloud, wireText(message), std::move(failed));
}

boost::asio::awaitable<Status> queueWS(CloudLink& cloud, const JsonObject& message,
                                       SendFailed failed) {
  return queueWSText(cloud, wireText(message), std::move(failed));
}

}  // namespace orvane
