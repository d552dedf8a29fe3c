// Outgoing messages ("transmission.send"): each one's attachments are uploaded to the cloud
// host's upload service, the message goes to the cloud host as a "transmission" event, and
// the bus gets success or "send_failed". Transmissions are carried out one at a time in the
// order they arrived, in a task of their own, so the stdio loop goes on routing every other
// frame while an upload runs; the uploads themselves block a worker thread, not the loop.
#pragma once

#include <deque>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/envelope.h"
#include "files/upload_to_host.h"
#include "files/worker_thread.h"

namespace orvane {

struct Bridge;

class Transmissions {
 public:
  explicit Transmissions(boost::asio::any_io_executor executor) : executor_(executor) {}
  Transmissions(const Transmissions&) = delete;
  Transmissions& operator=(const Transmissions&) = delete;

  // Takes one "transmission.send" request; it is carried out after every request taken
  // before it, and answers the bus itself.
  void take(Bridge& bridge, Envelope request);

  UploadLimits uploadLimits;  // shrunk by tests

 private:
  boost::asio::awaitable<void> drain(Bridge& bridge);

  boost::asio::any_io_executor executor_;
  std::deque<Envelope> waiting_;
  bool draining_ = false;
  WorkerThread uploads_;
};

// Carries out one transmission: uploads, the "transmission" event, the reply to the bus.
boost::asio::awaitable<void> transmit(Bridge& bridge, WorkerThread& uploads,
                                      const UploadLimits& limits, const Envelope& request);

}  // namespace orvane
