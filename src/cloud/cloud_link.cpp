#include "cloud/cloud_link.h"

#include <boost/asio/post.hpp>

#include "cloud/cloud_connection.h"
#include "common/json/json_text.h"
#include "common/links/link_error.h"

namespace orvane {
namespace {

nlohmann::json requestMessage(const std::string& id, std::string_view method,
                              const nlohmann::json& params) {
  return {{"kind", "request"}, {"request_id", id}, {"method", method}, {"params", params}};
}

}  // namespace

CloudLink::CloudLink(boost::asio::any_io_executor executor, IdSource& ids, CloudPeer& peer)
    : executor(executor), ids_(ids), peer_(peer), pending_(executor, cloudCallLimitError) {}

std::string wireText(const nlohmann::json& message) {
  std::string text = json::dump(message);
  text += kWireEnd;
  return text;
}

std::string wireText(const JsonObject& message) {
  std::string text = message.dump();
  text += kWireEnd;
  return text;
}

boost::asio::awaitable<Status> CloudLink::queue(WireMessage message) {
  // Hold the connection: it may be replaced while this message waits for room.
  std::shared_ptr<CloudConnection> connection = wsConn_;
  if (!connection) co_return notConnectedError();
  co_return co_await connection->queue(std::move(message).take());
}

boost::asio::awaitable<Status> CloudLink::roomToSend() {
  std::shared_ptr<CloudConnection> connection = wsConn_;
  if (!connection) co_return notConnectedError();
  co_return co_await connection->roomToSend();
}

void CloudLink::startSend(WireMessage message, UniqueFunction<void(Status)> written) {
  if (!wsConn_) {
    boost::asio::post(executor,
                      [written = std::move(written)]() mutable { written(notConnectedError()); });
    return;
  }
  // The connection keeps itself alive while the message is in its queue.
  wsConn_->startSend(std::move(message).take(), std::move(written));
}

void CloudLink::startCall(std::string id, std::string method, nlohmann::json params,
                          std::chrono::steady_clock::duration limit,
                          ReplyTable<json::LiftedValue>::Completion completion) {
  // Filed before the request goes out, so that a response that comes back at once finds it;
  // its time starts once the request is written.
  pending_.add(id, limit, 0, std::move(completion),
               ReplyTable<json::LiftedValue>::Deadline::startsLater);
  send(requestMessage(id, method, params), [this, id](Status sent) {
    if (sent) {
      pending_.startDeadline(id);
    } else {
      pending_.fail(id, sent.error());
    }
  });
}

boost::asio::awaitable<void> CloudLink::stop(std::chrono::steady_clock::duration limit) {
  stopping_ = true;  // requests that still arrive are left unanswered
  if (auto connection = wsConn_) co_await connection->shutdown(limit);
}

}  // namespace orvane
