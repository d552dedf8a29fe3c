// The bus side of the connector as the rest of it sees it: the frames queued for standard
// output and the calls into the bus that wait for their replies. Everything here lives on
// the event-loop thread.
#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/bus_output.h"
#include "bus/envelope.h"
#include "common/error.h"
#include "common/id_source.h"
#include "common/reply_table.h"

namespace orvane {

struct BusTimings {
  std::chrono::steady_clock::duration callLimit = std::chrono::seconds(30);
};

struct BusLink {
  BusLink(boost::asio::any_io_executor executor, BusOutput& out, IdSource& ids)
      : executor(executor), out(out), ids(ids), pending(executor) {
    // Calls whose requests went down with a failed write must not wait out their limit.
    out.onFailure([this](const Error&) { pending.wakeAll(); });
  }

  BusLink(const BusLink&) = delete;
  BusLink& operator=(const BusLink&) = delete;

  boost::asio::any_io_executor executor;
  BusOutput& out;
  IdSource& ids;                 // for the requests we send
  ReplyTable<Envelope> pending;  // bus calls awaiting their reply, by request id
  BusTimings timings;
};

// Queues one frame for the bus, after every frame queued before it. Waits only while the
// queue is over its limit; fails when the frame is too large or the bus can no longer be
// written.
boost::asio::awaitable<Status> writeToBus(BusLink& bus, const Envelope& envelope);

}  // namespace orvane
