// A tool call of the agent, from the bus's "tool.execute" to its one RESPONSE: the cloud
// host does the work, the connector only carries the call and shapes failures and downloads.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "cloud/cloud_link.h"
#include "files/worker_thread.h"
#include "kb/downloaded_file.h"
#include "kb/execution_request.h"
#include "kb/kb_call.h"

namespace orvane {

struct KbSettings {
  std::chrono::steady_clock::duration callLimit = kKbCallLimit;
  DownloadPlace downloads;
};

// Runs one call and answers the bus under `requestId`; failures travel inside the result,
// never as an ERROR frame. A reply that cannot be queued is dropped. A download arrives
// whole, possibly many megabytes of base64: it is decoded and written on `saves`, so that
// the event loop is not held up.
boost::asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, WorkerThread& saves,
                                           ExecutionRequest call, std::string requestId,
                                           KbSettings settings);

}  // namespace orvane
