#include "bus/stdout_writer.h"

#include <sys/prctl.h>

#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

namespace orvane {

StdoutWriter::StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out, size_t limit)
    : BusOutput(executor, limit), out_(out) {
  thread_ = std::thread([this] { writeUntilStopped(); });
}

StdoutWriter::~StdoutWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void StdoutWriter::wakeWriter() {
  // Through the loop, later in this pass, rather than at once: the frames queued until then
  // go out in the writer's first write instead of its second, and the thread is woken once
  // for them all.
  boost::asio::post(executor_, [this] {
    {
      std::lock_guard lock(mu_);
      if (napping_) return;  // it looks again within a nap, without costing us a wake-up
    }
    work_.notify_one();
  });
}

bool StdoutWriter::drain(std::chrono::steady_clock::duration limit) {
  work_.notify_one();  // the loop may have stopped before its wake-up reached the writer
  std::unique_lock lock(mu_);
  return written_.wait_for(lock, limit, [&] { return frames_.failure() || frames_.idle(); }) &&
         !frames_.failure();
}

// Waking a sleeping thread is the dearest thing the loop does per batch (on a virtual
// machine more so): while the bus is busy, the writer looks for the next batch by itself
// after a short nap, and the loop skips the wake-up. One nap only, and only after a batch of
// several frames: a lone request is written at once, not after a nap.
void StdoutWriter::napUntilWork(std::unique_lock<std::mutex>& lock) {
  napping_ = true;
  if (frames_.idle() && !stopping_) work_.wait_for(lock, kNap);
  napping_ = false;
}

std::string_view StdoutWriter::awaitWork(size_t& batchFrames) {
  std::unique_lock lock(mu_);
  if (batchFrames > 1) napUntilWork(lock);
  work_.wait(lock, [&] { return stopping_ || !frames_.idle(); });
  if (stopping_) return {};
  const std::string_view batch = frames_.nextWrite();
  batchFrames = frames_.batchFrames();
  return batch;
}

void StdoutWriter::writeUntilStopped() {
  // The default timer slack (50 us) would stretch each nap fivefold.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  size_t batchFrames = 0;
  while (true) {
    const std::string_view batch = awaitWork(batchFrames);
    if (batch.empty()) return;
    const Status written = out_.write(batch);
    OutputQueue::Release released = written ? wrote(batch.size()) : failed(written.error());
    written_.notify_all();
    if (released.any()) {
      boost::asio::post(executor_, [this, released = std::move(released)]() mutable {
        release(std::move(released));
      });
    }
    if (!written) return;
  }
}

}  // namespace orvane
