#include "cloud/send_ws.h"

#include "cloud/host_connection.h"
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

boost::asio::awaitable<Status> sendWSText(Bridge& bridge, std::string text) {
  // Hold the connection: it may be replaced while this message waits for its turn.
  std::shared_ptr<HostConnection> connection = bridge.wsConn;
  if (!connection) co_return Error("ws not connected");
  co_return co_await connection->write(std::move(text));
}

boost::asio::awaitable<Status> sendWS(Bridge& bridge, const nlohmann::json& message) {
  return sendWSText(bridge, wireText(message));
}

boost::asio::awaitable<Status> sendWS(Bridge& bridge, const JsonObject& message) {
  return sendWSText(bridge, wireText(message));
}

}  // namespace orvane
