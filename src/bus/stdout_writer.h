// Frames to the bus, written by a thread of its own, for a standard output that the loop
// cannot poll (a regular file, /dev/null, a terminal; see PipeWriter for pipes and sockets):
// a slow write must never stop the event loop, or the cloud link would stop answering pings.
// Whatever piles up while a write is under way goes out together in the next one. What is
// queued and who may go on is BusOutput's; the thread only writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string_view>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "bus/bus_output.h"
#include "bus/byte_stream.h"

namespace orvane {

class StdoutWriter final : public BusOutput {
 public:
  StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out,
               size_t limit = kDefaultLimit);
  // Stops the thread; what is still queued is abandoned (see drain).
  ~StdoutWriter() override;

  bool drain(std::chrono::steady_clock::duration limit) override;

 private:
  void wakeWriter() override;
  void writeUntilStopped();
  // The thread's side of the lock: the next bytes to write, once there are any; empty once
  // the writer is to stop.
  std::string_view awaitWork();

  ByteWriter& out_;
  std::condition_variable work_;     // the writer thread waits for frames here
  std::condition_variable written_;  // drain() waits here
  bool stopping_ = false;            // under mu_
  std::thread thread_;
};

}  // namespace orvane
