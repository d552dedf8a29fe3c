// The one shared state object of the two links: the bus side (frames to standard output,
// bus calls awaiting replies), the cloud side (the connection, requests awaiting
// responses) and the hello signal. Everything in it lives on the event-loop thread and
// needs no lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "bus/bus_link.h"
#include "bus/stdout_writer.h"
#include "cloud/cloud_link.h"
#include "common/one_time_signal.h"
#include "common/turnstile.h"
#include "routing/transmission.h"

namespace orvane {

struct Bridge {
  Bridge(boost::asio::any_io_executor executor, StdoutWriter& out);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  boost::asio::any_io_executor executor;
  BusLink bus;
  CloudLink cloud;
  OneTimeSignal helloReady;  // raised when the bus accepts our hello
  // Outgoing messages, carried out one at a time in arrival order.
  Transmissions transmissions;
  // "file.download" answers, made one at a time.
  Turnstile fileDownloads;
};

}  // namespace orvane
