// The cloud side of the connector as the rest of it sees it: the current connection, the
// requests sent to the cloud host that await their "response", and what to do with the
// requests the cloud host sends. Everything here lives on the event-loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/id_source.h"
#include "common/raw_json.h"
#include "common/reply_table.h"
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

// Where the cloud host is, the token it is shown (no dial while either is empty), and how it
// is reached.
struct CloudAddress {
  std::string url;
  std::string token;
  NetworkSettings network;
};

struct CloudLink {
  CloudLink(boost::asio::any_io_executor executor, IdSource& ids)
      : executor(executor), ids(ids), cloudPending(executor) {}

  CloudLink(const CloudLink&) = delete;
  CloudLink& operator=(const CloudLink&) = delete;

  boost::asio::any_io_executor executor;
  IdSource& ids;                            // for the requests we send
  std::shared_ptr<CloudConnection> wsConn;  // the current connection, if any
  ReplyTable<nlohmann::json> cloudPending;  // our requests awaiting their "response"
  CloudTimings timings;
  // Bytes queued toward the cloud host above which senders wait for room.
  size_t queueLimit = 64 * 1024 * 1024;
  // The largest inbound message taken, in bytes; a larger one ends the connection (status
  // 1009) before it is buffered. Inline files of "perception.route" arrive whole in one
  // message, in base64: this takes files of up to about 190 MiB.
  size_t messageLimit = 256 * 1024 * 1024;

  // Set by whoever joins this link to the bus: what a cloud-host request becomes, and
  // whether the read loop must wait before it takes in more (the bus has no room for new
  // frames), and how.
  std::function<void(CloudRequest)> onRequest;
  std::function<bool()> requestsBlocked;
  std::function<boost::asio::awaitable<void>()> roomForRequests;
  // Set by whoever holds the configuration: the address as it stands, read before every
  // dial, so that an update applies from the next connection on.
  std::function<CloudAddress()> address = [] { return CloudAddress{}; };
};

}  // namespace orvane
