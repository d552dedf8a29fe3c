// Outgoing messages ("transmission.send"): each one's attachments are uploaded to the cloud
// host's upload service, the message goes to the cloud host as a "transmission" event, and
// the bus gets success or "send_failed". Transmissions are carried out one at a time in the
// order they arrived, in a task of their own, so the stdio loop goes on routing every other
// frame while an upload runs; the uploads themselves block a worker thread, not the loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "bus/envelope.h"
#include "cloud/cloud_link.h"
#include "common/async/turnstile.h"
#include "common/async/worker_thread.h"
#include "config/config.h"
#include "files/cloud_upload.h"

namespace orvane {

class Transmissions {
 public:
  // A transmission reads the configuration (the upload service) and speaks on both links.
  Transmissions(boost::asio::any_io_executor executor, const ConfigStore& config, BusLink& bus,
                CloudLink& cloud)
      : executor_(executor), config_(config), bus_(bus), cloud_(cloud), turns_(executor) {}
  Transmissions(const Transmissions&) = delete;
  Transmissions& operator=(const Transmissions&) = delete;

  // Takes one "transmission.send" request; it is carried out after every request taken
  // before it, and answers the bus itself.
  void take(Envelope request);

  UploadLimits uploadLimits;  // shrunk by tests

 private:
  boost::asio::awaitable<void> carryOut(Envelope request);

  boost::asio::any_io_executor executor_;
  const ConfigStore& config_;
  BusLink& bus_;
  CloudLink& cloud_;
  Turnstile turns_;
  WorkerThread uploads_;
};

}  // namespace orvane
