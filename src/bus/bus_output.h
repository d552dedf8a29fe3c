// The frames we send the bus: queued whole and in order without blocking the loop, bounded
// by back-pressure (producers wait for room, first come first served), and failing fast once
// the bus is gone. What is queued, written and lost, and who may go on, is kept once, in an
// OutputQueue; the writer beneath (PipeWriter on the loop, StdoutWriter on a thread of its
// own) only writes what it names and reports back. Everything public here is for the loop
// thread, but drain(), which is for once the loop has stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bus/output_queue.h"
#include "common/async/turnstile.h"
#include "common/async/wakeup.h"
#include "common/error.h"

namespace orvane {

class BusOutput {
 public:
  // Above this many bytes waiting to be written, producers wait for room.
  static constexpr size_t kDefaultLimit = 64 * 1024 * 1024;

  virtual ~BusOutput() = default;

  BusOutput(const BusOutput&) = delete;
  BusOutput& operator=(const BusOutput&) = delete;

  // Queues one whole frame and returns at once, room or not: a producer that keeps to the
  // limit waits for room first. Fails without queueing once an earlier write has failed: the
  // bus is gone and nothing more can reach it.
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

  // A frame queued now would wait for nobody: the output is within its limit and nobody who
  // came earlier waits for room.
  bool roomNow() const;
  // Completes once a frame may be queued: at once when roomNow(), else after those who came
  // earlier, once the output is back within its limit (or has failed, which the queue() then
  // tells). Queue right after it completes, with no wait in between, to keep the order.
  boost::asio::awaitable<void> waitForRoom();
  // Over the limit: more than the limit waits to be written.
  bool full() const;
  // Bytes queued and not yet written.
  size_t unwrittenBytes() const;

  // Waits until everything queued so far has been written; the write error if it failed.
  boost::asio::awaitable<Status> flushed();

  // Blocks until everything queued has been written, the output failed or `limit` passed;
  // true when everything was written. For the last moments before the process exits, once
  // the loop has stopped.
  virtual bool drain(std::chrono::steady_clock::duration limit) = 0;

 protected:
  // Who writes the frames: the loop itself, and nothing else touches them; or a thread of the
  // writer's own, with which the loop must lock them.
  enum class Writer { loop, thread };
  BusOutput(boost::asio::any_io_executor executor, size_t limit, Writer writer);

  // Frames were queued while the writer had nothing to write: it must look again.
  virtual void wakeWriter() = 0;

  // ---- for the writers; each takes the lock itself ----
  std::string_view nextWrite();
  OutputQueue::Release wrote(size_t n);
  OutputQueue::Release failed(Error error);
  bool hasFailed() const;
  // On the loop: lets go on whom a write or the failure released, and tells the failure
  // handler of a failure.
  void release(OutputQueue::Release released);

  boost::asio::any_io_executor executor_;
  // The loop and a writer thread share the frames; when the loop writes them itself, they are
  // not locked at all.
  std::unique_lock<std::mutex> lockFrames() const {
    return writer_ == Writer::thread ? std::unique_lock<std::mutex>(mu_)
                                     : std::unique_lock<std::mutex>();
  }
  mutable std::mutex mu_;
  const Writer writer_;
  OutputQueue frames_;

 private:
  std::optional<Status> flushOutcome(uint64_t end);
  bool joinRoomLine();
  bool firstInLineMayGo() const;
  void leaveRoomLine();

  std::function<void(const Error&)> failureHandler_;
  // Producers waiting for room stand in line; the first of them sleeps until the writer makes
  // room, as toward the cloud host.
  Turnstile roomLine_;
  Wakeup room_;
  // Producers waiting for their frames to be written, woken together once the nearest of
  // their ends is reached; each looks again for itself.
  Wakeup flushes_;
};

}  // namespace orvane
