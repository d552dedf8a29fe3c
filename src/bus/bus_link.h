// The bus side of the connector as the rest of it sees it: the frames queued for standard
// output and the calls into the bus that wait for their replies. One way to each: `queue` a
// frame (completes once queued, waiting only for room), `send` one (completes once written), `call`
// a method (the reply, or the link's failure). Everything here lives on the event-loop thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/bus_output.h"
#include "bus/envelope.h"
#include "common/error.h"
#include "common/json/raw_json.h"
#include "common/links/id_source.h"
#include "common/links/reply_table.h"

namespace orvane {

struct BusTimings {
  std::chrono::steady_clock::duration callLimit = std::chrono::seconds(30);
};

struct BusLink {
  BusLink(boost::asio::any_io_executor executor, BusOutput& out, IdSource& ids);

  BusLink(const BusLink&) = delete;
  BusLink& operator=(const BusLink&) = delete;

  // Queues one frame after every frame queued before it and completes as soon as it is
  // queued, without waiting for the write. Waits first for room, as the cloud link's `queue`
  // does: while the output is over its limit, or others who came earlier wait for room, in
  // the order they came; so what the output holds stays within its limit plus one frame,
  // however many queue. Fails with tooLarge when the frame is larger than a frame may be, and
  // with writeFailed when the bus can no longer be written; the frame is then not queued.
  boost::asio::awaitable<Status> queue(const Envelope& envelope);

  // Queues one frame as `queue` does and completes once it has been written, with the
  // write's outcome (writeFailed when it was not).
  boost::asio::awaitable<Status> send(const Envelope& envelope);

  // Calls `method` under a fresh "host-" id and completes with the reply, a RESPONSE or the
  // bus's own ERROR. Fails as `queue` does when the request never reached the bus (at once,
  // or when standard output fails before it is out) and with callLimit when no reply came
  // within the call limit. Unlike `queue`, the request is queued at once, however full the
  // output and whoever waits for room: the relay, the one caller that could flood it, holds
  // back the cloud host's requests while the output is full. Any completion token: awaited by
  // default, or a callback, which holds nothing but itself while the call waits. A call is not
  // cancelled: it always ends by one of the three.
  using CallCompletion = ReplyTable<Envelope>::Completion;
  template <class Token = boost::asio::use_awaitable_t<>>
  auto call(std::string method, RawJson params, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Result<Envelope>)>(
        [this](auto handler, std::string method, RawJson params) {
          startCall(ids.next("host-"), std::move(method), std::move(params), timings.callLimit,
                    CallCompletion(std::move(handler)));
        },
        token, std::move(method), std::move(params));
  }

  // The same under a fixed `id` and with no time limit: the hello, which the bus has always
  // known by its id ("hello-0") and may answer whenever it is ready.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto callUntimed(std::string id, std::string method, RawJson params, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Result<Envelope>)>(
        [this](auto handler, std::string id, std::string method, RawJson params) {
          startCall(std::move(id), std::move(method), std::move(params), std::nullopt,
                    CallCompletion(std::move(handler)));
        },
        token, std::move(id), std::move(method), std::move(params));
  }

  void startCall(std::string id, std::string method, RawJson params,
                 std::optional<std::chrono::steady_clock::duration> limit,
                 CallCompletion completion);

  // Waits, without a limit, for another reply to a request already answered once: the bus may
  // refuse the hello with an ERROR and accept it later.
  void awaitAnotherReply(std::string id, CallCompletion completion);

  boost::asio::any_io_executor executor;
  BusOutput& out;
  IdSource& ids;                 // for the requests we send
  ReplyTable<Envelope> pending;  // bus calls awaiting their reply, by request id
  BusTimings timings;
};

// The code a failed bus call carries toward the cloud host: "BUS_TIMEOUT" or
// "BUS_WRITE_FAILED".
std::string_view busCallErrorCode(const Error& failure);

}  // namespace orvane
