// The cloud side of the connector as the rest of it sees it: the current connection, the
// requests sent to the cloud host that await their "response", and what to do with the
// requests the cloud host sends. One way to each: `queue` a message (completes once queued),
// `send` one (completes once written), `call` a method (the "response", or the link's
// failure). Everything here lives on the event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cloud/link_status.h"
#include "cloud/outbound_message.h"
#include "common/async/unique_function.h"
#include "common/async/worker_thread.h"
#include "common/error.h"
#include "common/json/json_object.h"
#include "common/json/lifted_json.h"
#include "common/json/raw_json.h"
#include "common/links/id_source.h"
#include "common/links/reply_table.h"
#include "net/network_settings.h"

namespace orvane {

class CloudConnection;

// The cloud link's time limits, gathered so that tests can shrink them.
struct CloudTimings {
  std::chrono::steady_clock::duration helloWait = std::chrono::seconds(30);
  std::chrono::steady_clock::duration configPoll = std::chrono::seconds(5);
  std::chrono::steady_clock::duration redialPause = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration handshakeLimit = std::chrono::seconds(15);
  std::chrono::steady_clock::duration readDeadline = std::chrono::seconds(45);
  std::chrono::steady_clock::duration pingPeriod = std::chrono::seconds(15);
  // A write that takes longer means the cloud host has stopped reading.
  std::chrono::steady_clock::duration writeLimit = std::chrono::seconds(45);
};

// A request from the cloud host, method already normalised; `params` is empty when absent.
struct CloudRequest {
  std::string reqID;
  std::string method;
  RawJson params;
};

// Where the cloud host is, the token it is shown, and how it is reached.
struct CloudAddress {
  std::string url;
  std::string token;
  NetworkSettings network;
};

// A message's wire form: the compact JSON object, members sorted, and one line feed.
std::string wireText(const nlohmann::json& message);
std::string wireText(const JsonObject& message);

// The line feed that ends every message's wire form.
inline constexpr char kWireEnd = '\n';

// An outbound message in its wire form, made from whichever JSON form the sender built.
class WireMessage {
 public:
  WireMessage(const nlohmann::json& message) : out_(wireText(message)) {}  // NOLINT: implicit
  WireMessage(const JsonObject& message) : out_(wireText(message)) {}      // NOLINT: implicit
  // A message too large to hold whole: `first` is the start of its wire form, `rest` makes
  // the remainder, whose last piece ends with kWireEnd.
  static WireMessage inPieces(std::string first, std::shared_ptr<MessagePieces> rest) {
    return WireMessage(OutboundMessage(std::move(first), std::move(rest)));
  }
  OutboundMessage take() && { return std::move(out_); }

 private:
  explicit WireMessage(OutboundMessage out) : out_(std::move(out)) {}
  OutboundMessage out_;
};

// What the cloud link needs of whoever joins it to the bus and the configuration.
class CloudPeer {
 public:
  virtual ~CloudPeer() = default;

  // Where a request of the cloud host's goes, its method normalised.
  virtual void takeRequest(CloudRequest request) = 0;
  // Whether the read loop must wait before it takes in more requests (the bus has no room for
  // their frames), and until when.
  virtual bool requestsBlocked() const = 0;
  virtual boost::asio::awaitable<void> roomForRequests() = 0;
  // The address as it stands, read before every dial, so that an update applies from the next
  // connection on; nothing while no address and token are configured, and no dial then.
  virtual std::optional<CloudAddress> address() const = 0;
};

class CloudLink {
 public:
  CloudLink(boost::asio::any_io_executor executor, IdSource& ids, CloudPeer& peer);

  CloudLink(const CloudLink&) = delete;
  CloudLink& operator=(const CloudLink&) = delete;

  // Queues one message on the current connection after every message asked for before it and
  // completes once it is queued, without waiting for the write: for senders that must not be
  // held up by the cloud host's pace, only by a full queue. Fails with notConnected when
  // there is no connection, and with closed when it ends before there is room.
  boost::asio::awaitable<Status> queue(WireMessage message);

  // The same, and completes once the message has been written, with the write's outcome.
  // Any completion token: awaited by default, or a callback.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto send(WireMessage message, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Status)>(
        [this](auto handler, WireMessage message) {
          startSend(std::move(message), UniqueFunction<void(Status)>(std::move(handler)));
        },
        token, std::move(message));
  }
  void startSend(WireMessage message, UniqueFunction<void(Status)> written);

  // Completes once the current connection's queue has room (at once when it has), or with
  // the link's failure: for a sender that must not build a large message before it can wait
  // in the queue.
  boost::asio::awaitable<Status> roomToSend();

  // Sends {"kind": "request", "request_id", "method", "params"} under a fresh id of
  // `idPrefix` and completes with the "response" with that id, whole (its long base64 texts
  // left in the message it came in), or with callLimit when none came within `limit` of the
  // send. The wait outlives connections: a response over a
  // later connection still ends it. Fails as `send` does. Any completion token. Neither a
  // send nor a call is cancelled: each always completes by one of its outcomes.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto call(std::string_view idPrefix, std::string_view method, nlohmann::json params,
            std::chrono::steady_clock::duration limit, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Result<json::LiftedValue>)>(
        [this](auto handler, std::string id, std::string method, nlohmann::json params,
               std::chrono::steady_clock::duration limit) {
          startCall(std::move(id), std::move(method), std::move(params), limit,
                    ReplyTable<json::LiftedValue>::Completion(std::move(handler)));
        },
        token, ids_.next(idPrefix), std::string(method), std::move(params), limit);
  }
  void startCall(std::string id, std::string method, nlohmann::json params,
                 std::chrono::steady_clock::duration limit,
                 ReplyTable<json::LiftedValue>::Completion completion);

  // The clean stop: no request that still arrives is taken, and within `limit` what is
  // queued toward the cloud host goes out and the connection ends with a close frame.
  boost::asio::awaitable<void> stop(std::chrono::steady_clock::duration limit);

  // ---- what others may look at ----
  // The connection up now; none between connections.
  const std::shared_ptr<CloudConnection>& connection() const { return wsConn_; }
  // Calls waiting for their "response", and whether one waits under `id`.
  size_t callsWaiting() const { return pending_.size(); }
  bool callWaits(const std::string& id) const { return pending_.contains(id); }

  // ---- for the link's own loop (cloud_loop, cloud_session) ----
  void attach(std::shared_ptr<CloudConnection> connection) { wsConn_ = std::move(connection); }
  void detach(const std::shared_ptr<CloudConnection>& connection) {
    if (wsConn_ == connection) wsConn_.reset();
  }
  void takeRequest(CloudRequest request) {
    if (!stopping_) peer_.takeRequest(std::move(request));
  }
  void deliverResponse(const std::string& id, json::LiftedValue response) {
    pending_.deliver(id, std::move(response));
  }
  CloudPeer& peer() { return peer_; }

  boost::asio::any_io_executor executor;
  CloudTimings timings;
  LinkStatus status;  // how the link stands, for the operator
  // Bytes queued toward the cloud host above which senders wait for room.
  size_t queueLimit = 64 * 1024 * 1024;
  // The largest inbound message taken, in bytes; a larger one ends the connection (status
  // 1009) before it is buffered. Inline files of "perception.route" arrive whole in one
  // message, in base64: this takes files of up to about 190 MiB.
  size_t messageLimit = 256 * 1024 * 1024;
  // Messages of this many bytes or more are decided on `decider`, off the loop: scanning and
  // parsing one of hundreds of megabytes would hold both links for a second.
  size_t decidedAside = 1024 * 1024;

 private:
  IdSource& ids_;  // for the requests we send
  CloudPeer& peer_;
  std::shared_ptr<CloudConnection> wsConn_;  // the current connection, if any
  ReplyTable<json::LiftedValue> pending_;    // our requests awaiting their "response"
  bool stopping_ = false;

 public:
  WorkerThread decider;  // declared last, so that it is joined before the rest goes
};

}  // namespace orvane
