#include "bus/stdout_writer.h"

#include <sys/prctl.h>

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {

StdoutWriter::StdoutWriter(boost::asio::any_io_executor executor, ByteWriter& out, size_t limit)
    : out_(out), executor_(executor), limit_(limit), progress_(executor) {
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

Status StdoutWriter::queue(std::string_view frame) {
  {
    std::lock_guard lock(mu_);
    if (failure_) return *failure_;
    pending_.append(frame);
    ++pendingFrames_;
    queuedTotal_ += frame.size();
    queued_.fetch_add(frame.size());
    // The writer picks it up when its write is done, or when the wake-up already on its
    // way arrives. Waking it once per turn of the loop rather than once per frame lets the
    // frames of one turn go out in one write, and saves a thread switch for each of the rest.
    if (writing_ || wakeScheduled_) return {};
    wakeScheduled_ = true;
  }
  boost::asio::post(executor_, [this] { wakeWriter(); });
  return {};
}

uint64_t StdoutWriter::queuedBytes() const {
  std::lock_guard lock(mu_);
  return queuedTotal_;
}

std::optional<Error> StdoutWriter::failureBefore(uint64_t end) const {
  if (!failed_.load()) return std::nullopt;  // every bus call asks: spare it the lock
  std::lock_guard lock(mu_);
  if (failure_ && failedAt_ < end) return failure_;
  return std::nullopt;
}

void StdoutWriter::wakeWriter() {
  {
    std::lock_guard lock(mu_);
    wakeScheduled_ = false;
    if (napping_) return;  // it looks again within a nap, without costing us a wake-up
  }
  work_.notify_one();
}

boost::asio::awaitable<void> StdoutWriter::awaitProgress() {
  co_await progress_.sleep();
}

boost::asio::awaitable<void> StdoutWriter::waitForRoom() {
  while (full() && !failed_.load()) {
    waiters_.store(true);
    if (!full()) break;  // the writer made room before it could see us waiting
    co_await awaitProgress();
  }
}

boost::asio::awaitable<Status> StdoutWriter::flushed() {
  uint64_t target;
  {
    std::lock_guard lock(mu_);
    target = queuedTotal_;
  }
  const auto done = [&]() -> std::optional<Status> {
    std::lock_guard lock(mu_);
    if (failure_) return Status(*failure_);
    if (writtenTotal_ >= target) return Status{};
    return std::nullopt;
  };
  while (true) {
    if (auto status = done()) co_return *status;
    waiters_.store(true);
    if (auto status = done()) co_return *status;
    co_await awaitProgress();
  }
}

void StdoutWriter::wakeWaiters() {
  if (!waiters_.exchange(false)) return;
  boost::asio::post(executor_, [this] { progress_.wakeAll(); });
}

bool StdoutWriter::drain(std::chrono::steady_clock::duration limit) {
  work_.notify_one();  // the loop may have stopped before its wake-up reached the writer
  std::unique_lock lock(mu_);
  return written_.wait_for(lock, limit, [&] {
    return failure_ || (pending_.empty() && !writing_);
  }) && !failure_;
}

// Waking a sleeping thread is the dearest thing the loop does per batch (on a virtual
// machine more so): while the bus is busy, the writer looks for the next batch by itself
// after a short nap, and the loop skips the wake-up. One nap only, and only after a batch of
// several frames: a lone request is written at once, not after a nap.
void StdoutWriter::napUntilWork(std::unique_lock<std::mutex>& lock) {
  napping_ = true;
  if (pending_.empty() && !stopping_) work_.wait_for(lock, kNap);
  napping_ = false;
}

void StdoutWriter::writeUntilStopped() {
  std::string batch;
  std::unique_lock lock(mu_);
  // The default timer slack (50 us) would stretch each nap fivefold.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  size_t lastBatchFrames = 0;
  while (true) {
    if (lastBatchFrames > 1) napUntilWork(lock);
    work_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    batch.clear();
    batch.swap(pending_);  // both keep their capacity: no allocation once warmed up
    lastBatchFrames = std::exchange(pendingFrames_, 0);
    writing_ = true;
    lock.unlock();

    const Status written = out_.write(batch);
    queued_.fetch_sub(batch.size());

    lock.lock();
    writing_ = false;
    if (!written) {
      failure_ = written.error();
      failedAt_ = writtenTotal_;
      failed_.store(true);
      queued_.store(0);
      pending_.clear();
      boost::asio::post(executor_, [this, error = *failure_] {
        if (failureHandler_) failureHandler_(error);
      });
    }
    writtenTotal_ += batch.size();
    wakeWaiters();
    written_.notify_all();
    if (failure_) return;
  }
}

}  // namespace orvane
