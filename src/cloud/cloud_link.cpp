#include "cloud/cloud_link.h"

#include "cloud/cloud_connection.h"
#include "common/json_text.h"
#include "common/link_error.h"

namespace orvane {
namespace {

// Kept out of the coroutine so that the message does not live in its frame while it waits.
nlohmann::json requestMessage(const std::string& id, std::string_view method,
                              const nlohmann::json& params) {
  return {{"kind", "request"}, {"request_id", id}, {"method", method}, {"params", params}};
}

}  // namespace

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

boost::asio::awaitable<Status> CloudLink::queue(WireMessage message) {
  // Hold the connection: it may be replaced while this message waits for room.
  std::shared_ptr<CloudConnection> connection = wsConn;
  if (!connection) co_return notConnectedError();
  co_return co_await connection->queue(std::move(message).take());
}

boost::asio::awaitable<Status> CloudLink::send(WireMessage message) {
  std::shared_ptr<CloudConnection> connection = wsConn;
  if (!connection) co_return notConnectedError();
  co_return co_await connection->send(std::move(message).take());
}

boost::asio::awaitable<Result<nlohmann::json>> CloudLink::call(
    std::string_view idPrefix, std::string_view method, const nlohmann::json& params,
    std::chrono::steady_clock::duration limit) {
  PendingCall<nlohmann::json> call(pending, ids.next(idPrefix));
  const Status sent = co_await send(requestMessage(call.id(), method, params));
  if (!sent) co_return sent.error();
  std::optional<nlohmann::json> response = co_await call.mailbox().take(limit);
  if (!response) co_return cloudCallLimitError(limit);
  co_return std::move(*response);
}

}  // namespace orvane
