// Frames to the bus when standard output is a pipe or a socket: written by the loop itself,
// without blocking, so that no thread has to be woken for a frame. The frames queued during
// one pass of the loop go out together in one write; what the bus does not take at once
// waits for the descriptor to become writable while the loop goes on, so a bus that reads
// slowly never stops the cloud link. What is queued and who may go on is BusOutput's.
//
// The descriptor must be in non-blocking mode for as long as the writer lives (see
// NonBlockingMode). Destroy the writer only once the loop no longer runs its task.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "bus/bus_output.h"
#include "common/async/wakeup.h"
#include "common/error.h"

namespace orvane {

class PipeWriter final : public BusOutput {
 public:
  PipeWriter(boost::asio::any_io_executor executor, int fd, std::string name,
             size_t limit = kDefaultLimit);
  ~PipeWriter() override;

  bool drain(std::chrono::steady_clock::duration limit) override;

 private:
  enum class Progress { done, blocked, failed };

  void wakeWriter() override { work_.wake(); }
  boost::asio::awaitable<void> writeUntilFailed(std::weak_ptr<void> alive);
  // Resumes once the handlers already queued on the loop have run, and what they queue in
  // turn: at the end of the loop's pass.
  boost::asio::awaitable<void> afterQueuedWork();
  // Writes what the descriptor takes now, batch after batch.
  Progress writeWhatFits();
  void fail(Error error);

  const int fd_;
  const std::string name_;
  boost::asio::io_context::executor_type loop_;
  // A duplicate of fd_, through which the loop's reactor tells when the bus reads again.
  boost::asio::posix::stream_descriptor readiness_;

  Wakeup work_;  // the writer task sleeps here while nothing is queued
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the writer task's view of us
};

}  // namespace orvane
