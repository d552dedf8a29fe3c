// A tool call of the agent, from the bus's "tool.execute" to its one RESPONSE: the cloud
// host does the work under the tool's method, the connector only carries the call and shapes
// failures and downloads.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/bus_link.h"
#include "cloud/cloud_link.h"
#include "common/async/worker_thread.h"
#include "kb/kb_call_result.h"
#include "kb/kb_download.h"

namespace orvane {

struct KbSettings {
  // How long a call waits for the cloud host's "response", counted from after the send.
  std::chrono::steady_clock::duration callLimit = std::chrono::seconds(30);
  DownloadPlace downloads;
};

// Runs one call and answers the bus under `requestId`; failures travel inside the result,
// never as an ERROR frame: no connection, a failed write, no answer within the limit and a
// failure the cloud host reports all come back as {"success": false, "error": ...}. The wait
// outlives connections: a response over a later connection still ends it. A reply that
// cannot be queued is dropped. A download arrives whole, possibly many megabytes of base64:
// it is decoded from where it lies in the message and written on `saves`, and so is the
// RESPONSE of a result that still holds such a text, so that the event loop is not held up.
boost::asio::awaitable<void> executeKbTool(BusLink& bus, CloudLink& cloud, WorkerThread& saves,
                                           ExecutionRequest call, std::string requestId,
                                           KbSettings settings);

}  // namespace orvane
