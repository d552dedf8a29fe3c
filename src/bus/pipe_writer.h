// Frames to the bus when standard output is a pipe or a socket: written by the loop itself,
// without blocking, so that no thread has to be woken for a frame. The frames queued during
// one pass of the loop go out together in one write; what the bus does not take at once
// waits for the descriptor to become writable while the loop goes on, so a bus that reads
// slowly never stops the cloud link. Above `limit` queued bytes, producers wait for room.
//
// The descriptor must be in non-blocking mode for as long as the writer lives (see
// NonBlockingMode). Destroy the writer only once the loop no longer runs its task.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "bus/bus_output.h"
#include "common/error.h"
#include "common/wakeup.h"

namespace orvane {

class PipeWriter final : public BusOutput {
 public:
  PipeWriter(boost::asio::any_io_executor executor, int fd, std::string name,
             size_t limit = kDefaultLimit);
  ~PipeWriter() override;

  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  Status queue(std::string_view frame) override;
  uint64_t queuedBytes() const override { return queuedTotal_; }
  std::optional<Error> failureBefore(uint64_t end) const override;
  void onFailure(std::function<void(const Error&)> handler) override {
    failureHandler_ = std::move(handler);
  }
  boost::asio::awaitable<void> waitForRoom() override;
  boost::asio::awaitable<Status> flushed() override;
  bool full() const override { return queued() > limit_; }
  bool drain(std::chrono::steady_clock::duration limit) override;

 private:
  enum class Progress { done, blocked, failed };

  boost::asio::awaitable<void> writeUntilFailed(std::weak_ptr<void> alive);
  // Resumes once the handlers already queued on the loop have run, and what they queue in
  // turn: at the end of the loop's pass.
  boost::asio::awaitable<void> afterQueuedWork();
  // Writes what the descriptor takes now of the batch under way, taking the next one when
  // it is done.
  Progress writeWhatFits();
  bool takeBatch();
  void fail(Error error);
  void wakeWaiters();
  boost::asio::awaitable<void> awaitProgress();
  size_t queued() const { return pending_.size() + batch_.size() - batchWritten_; }

  const int fd_;
  const std::string name_;
  const size_t limit_;
  boost::asio::any_io_executor executor_;
  boost::asio::io_context::executor_type loop_;
  // A duplicate of fd_, through which the loop's reactor tells when the bus reads again.
  boost::asio::posix::stream_descriptor readiness_;

  std::string pending_;  // frames queued since the batch under way was taken
  std::string batch_;    // the batch under way, of which batchWritten_ bytes went out
  size_t batchWritten_ = 0;
  uint64_t queuedTotal_ = 0;   // bytes ever queued
  uint64_t writtenTotal_ = 0;  // bytes ever written
  std::optional<Error> failure_;
  uint64_t failedAt_ = 0;  // bytes written before the write that failed
  std::function<void(const Error&)> failureHandler_;

  Wakeup work_;  // the writer task sleeps here while nothing is queued
  // Coroutines waiting for the writer's progress, woken together; each one checks again for
  // itself. Only producers held back by a full queue and the rare flush wait here, never the
  // per-request path.
  Wakeup progress_;
  bool waiters_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the writer task's view of us
};

}  // namespace orvane
