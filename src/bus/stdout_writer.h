// Frames to the bus, written by a thread of its own, for a standard output that the loop
// cannot poll (a regular file, /dev/null, a terminal; see PipeWriter for pipes and sockets):
// a slow write must never stop the event loop, or the cloud link would stop answering pings. Frames
// go out whole and in the order queued; whatever piles up while a write is under way goes out
// together in the next one. Above `limit` queued bytes, producers wait for room, so memory stays
// bounded without dropping anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/bus_output.h"
#include "bus/byte_stream.h"
#include "common/error.h"
#include "common/wakeup.h"

namespace orvane {

class StdoutWriter final : public BusOutput {
 public:
  StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out,
               size_t limit = kDefaultLimit);
  // Stops the thread; what is still queued is abandoned (see drain).
  ~StdoutWriter();

  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  Status queue(std::string_view frame) override;
  uint64_t queuedBytes() const override;
  std::optional<Error> failureBefore(uint64_t end) const override;
  void onFailure(std::function<void(const Error&)> handler) override {
    failureHandler_ = std::move(handler);
  }
  boost::asio::awaitable<void> waitForRoom() override;
  boost::asio::awaitable<Status> flushed() override;
  bool full() const override { return queued_.load() > limit_; }
  bool drain(std::chrono::steady_clock::duration limit) override;

 private:
  void writeUntilStopped();
  void napUntilWork(std::unique_lock<std::mutex>& lock);
  void wakeWriter();
  void wakeWaiters();
  // Loop side: sleeps until the writer has made progress.
  boost::asio::awaitable<void> awaitProgress();

  ByteWriter& out_;
  boost::asio::any_io_executor executor_;
  const size_t limit_;

  mutable std::mutex mu_;
  std::condition_variable work_;     // the writer thread waits for frames here
  std::condition_variable written_;  // drain() waits here
  std::string pending_;              // frames queued since the last write began
  size_t pendingFrames_ = 0;         // how many frames pending_ holds
  bool writing_ = false;
  bool wakeScheduled_ = false;
  bool stopping_ = false;
  bool napping_ = false;  // the writer looks again soon by itself: no need to wake it
  static constexpr auto kNap = std::chrono::microseconds(10);
  std::optional<Error> failure_;
  uint64_t failedAt_ = 0;          // bytes written before the write that failed
  uint64_t queuedTotal_ = 0;       // bytes ever queued
  uint64_t writtenTotal_ = 0;      // bytes ever written
  std::atomic<size_t> queued_{0};  // bytes pending or being written
  std::atomic<bool> failed_{false};
  std::function<void(const Error&)> failureHandler_;  // loop side only

  // Loop side: coroutines waiting for the writer's progress, woken together; each one checks
  // again for itself.
  Wakeup progress_;
  std::atomic<bool> waiters_{false};

  std::thread thread_;
};

}  // namespace orvane
