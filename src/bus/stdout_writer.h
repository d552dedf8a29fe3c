// Frames to the bus, written by a thread of its own: a bus that reads slowly (a pipe holds
// 64 KiB, one frame up to 16 MiB) must never stop the event loop, or the cloud link would
// stop answering pings. Frames go out whole and in the order queued; whatever piles up while
// a write is under way goes out together in the next one. Above `limit` queued bytes,
// producers wait for room, so memory stays bounded without dropping anything.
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
#include <boost/asio/steady_timer.hpp>

#include "bus/byte_stream.h"
#include "common/error.h"

namespace orvane {

class StdoutWriter {
 public:
  static constexpr size_t kDefaultLimit = 64 * 1024 * 1024;

  StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out,
               size_t limit = kDefaultLimit);
  // Stops the thread; what is still queued is abandoned (see drain).
  ~StdoutWriter();

  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  // Queues one whole frame and returns at once. Fails without queueing once an earlier
  // write has failed: the bus is gone and nothing more can reach it.
  Status queue(std::string_view frame);

  // Bytes queued so far: right after queue(), where the frame just queued ends.
  uint64_t queuedBytes() const;

  // The write error, if the output failed before the first `end` bytes had all been written:
  // what ends there never reached the bus and never will.
  std::optional<Error> failureBefore(uint64_t end) const;

  // Called on the loop with the write error once, when a write fails.
  void onFailure(std::function<void(const Error&)> handler) {
    failureHandler_ = std::move(handler);
  }

  // Waits while more than the limit is queued. Call after queue() to pass the pressure on.
  boost::asio::awaitable<void> waitForRoom();

  // Waits until everything queued so far has been written; the write error if it failed.
  boost::asio::awaitable<Status> flushed();

  bool full() const { return queued_.load() > limit_; }

  // Blocks until everything queued has been written, the output failed or `limit` passed;
  // true when everything was written. For the last moments before the process exits.
  bool drain(std::chrono::steady_clock::duration limit);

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

  // Loop side: coroutines waiting for the writer's progress, woken together by cancelling
  // a timer that never expires; each one checks again for itself.
  boost::asio::steady_timer progress_;
  std::atomic<bool> waiters_{false};

  std::thread thread_;
};

}  // namespace orvane
