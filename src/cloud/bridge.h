// The one shared state object of the two links: the bus calls waiting for replies, the
// cloud-host requests waiting for responses, the current cloud-host connection and the
// hello signal. Everything in it lives on the event-loop thread and needs no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "common/one_time_signal.h"
#include "common/reply_table.h"

namespace orvane {

class HostConnection;

// The protocol's time limits, gathered so that tests can shrink them.
struct LinkTimings {
  std::chrono::steady_clock::duration busCallLimit = std::chrono::seconds(30);
  std::chrono::steady_clock::duration helloWait = std::chrono::seconds(30);
  std::chrono::steady_clock::duration configPoll = std::chrono::seconds(5);
  std::chrono::steady_clock::duration redialPause = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration handshakeLimit = std::chrono::seconds(15);
  std::chrono::steady_clock::duration readDeadline = std::chrono::seconds(45);
  std::chrono::steady_clock::duration pingPeriod = std::chrono::seconds(15);
};

struct Bridge {
  Bridge(boost::asio::any_io_executor executor, ByteWriter& out)
      : executor(executor),
        out(out),
        pending(executor),
        hostPending(executor),
        helloReady(executor) {}

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  boost::asio::any_io_executor executor;
  ByteWriter& out;                         // standard output: every frame to the bus
  ReplyTable<Envelope> pending;            // bus calls awaiting their reply, by request id
  ReplyTable<nlohmann::json> hostPending;  // cloud-host requests awaiting their response
  OneTimeSignal helloReady;                // raised when the bus accepts our hello
  std::shared_ptr<HostConnection> wsConn;  // the current cloud-host connection, if any
  LinkTimings timings;
};

// Published once at start-up; the stream flush task reads it.
extern std::atomic<Bridge*> currentBridge;

}  // namespace orvane
