#include "bus/pipe_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/pollable_fd.h"
#include "common/as_tuple.h"
#include "common/batching_executor.h"
#include "common/task.h"

namespace orvane {

PipeWriter::PipeWriter(boost::asio::any_io_executor executor, int fd, std::string name,
                       size_t limit)
    : fd_(fd),
      name_(std::move(name)),
      limit_(limit),
      executor_(executor),
      loop_(static_cast<boost::asio::io_context&>(
                boost::asio::query(executor, boost::asio::execution::context))
                .get_executor()),
      readiness_(executor),
      work_(executor),
      progress_(executor) {
  if (Status watched = watchCopyOf(fd, readiness_, name_); !watched) {
    failure_ = watched.error();
    return;
  }
  spawnTask(executor, "bus writer", writeUntilFailed(alive_));
}

PipeWriter::~PipeWriter() = default;

boost::asio::awaitable<void> PipeWriter::afterQueuedWork() {
  // On the loop's batching executor, at the end of the pass, before the reactor is polled;
  // elsewhere (tests) behind what is queued on the io_context.
  const auto* batching = executor_.target<BatchingExecutor>();
  if (batching == nullptr) {
    co_await boost::asio::post(loop_, boost::asio::use_awaitable);
    co_return;
  }
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [batching](auto resume) {
        batching->deferToEndOfPass([resume = std::move(resume)]() mutable { std::move(resume)(); });
      },
      boost::asio::use_awaitable);
}

Status PipeWriter::queue(std::string_view frame) {
  if (failure_) return *failure_;
  // The writer task is asleep only when nothing is pending and no batch is under way; it
  // runs later in this pass of the loop, so that every frame queued until then goes out in
  // the same write.
  const bool writerAsleep = pending_.empty() && batchWritten_ == batch_.size();
  pending_.append(frame);
  queuedTotal_ += frame.size();
  if (writerAsleep) work_.wake();
  return {};
}

std::optional<Error> PipeWriter::failureBefore(uint64_t end) const {
  if (failure_ && failedAt_ < end) return failure_;
  return std::nullopt;
}

boost::asio::awaitable<void> PipeWriter::writeUntilFailed(std::weak_ptr<void> alive) {
  while (true) {
    co_await work_.sleep();
    if (alive.expired()) co_return;
    // Let the work already queued on the loop run first (under load, the other requests of
    // the same socket read), so that their frames join this write: a write per frame would
    // cost a system call each and wake the bus for every one.
    co_await afterQueuedWork();
    if (alive.expired()) co_return;
    while (true) {
      const Progress progress = writeWhatFits();
      if (progress == Progress::failed) co_return;
      if (progress == Progress::done) break;
      auto [ec] =
          co_await readiness_.async_wait(boost::asio::posix::descriptor_base::wait_write, asTuple);
      if (alive.expired()) co_return;
      if (ec) {
        fail(Error::fromErrno("poll", name_, ec.value()));
        co_return;
      }
    }
  }
}

bool PipeWriter::takeBatch() {
  if (pending_.empty()) return false;
  batch_.clear();
  batch_.swap(pending_);  // both keep their capacity: no allocation once warmed up
  batchWritten_ = 0;
  return true;
}

PipeWriter::Progress PipeWriter::writeWhatFits() {
  if (failure_) return Progress::failed;
  while (batchWritten_ < batch_.size() || takeBatch()) {
    const ssize_t n = ::write(fd_, batch_.data() + batchWritten_, batch_.size() - batchWritten_);
    if (n >= 0) {
      batchWritten_ += static_cast<size_t>(n);
      writtenTotal_ += static_cast<uint64_t>(n);
      wakeWaiters();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::blocked;
    fail(Error::fromErrno("write", name_, errno));
    return Progress::failed;
  }
  return Progress::done;
}

void PipeWriter::fail(Error error) {
  failure_ = std::move(error);
  failedAt_ = writtenTotal_;
  pending_.clear();
  batch_.clear();
  batchWritten_ = 0;
  wakeWaiters();
  if (failureHandler_) failureHandler_(*failure_);
}

void PipeWriter::wakeWaiters() {
  if (!waiters_) return;
  waiters_ = false;
  progress_.wakeAll();
}

boost::asio::awaitable<void> PipeWriter::awaitProgress() {
  waiters_ = true;
  co_await progress_.sleep();
}

boost::asio::awaitable<void> PipeWriter::waitForRoom() {
  while (full() && !failure_) co_await awaitProgress();
}

boost::asio::awaitable<Status> PipeWriter::flushed() {
  const uint64_t target = queuedTotal_;
  while (true) {
    if (failure_) co_return *failure_;
    if (writtenTotal_ >= target) co_return Status{};
    co_await awaitProgress();
  }
}

bool PipeWriter::drain(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const Progress progress = writeWhatFits();
    if (progress != Progress::blocked) return progress == Progress::done;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd writable{fd_, POLLOUT, 0};
    ::poll(&writable, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
}

}  // namespace orvane
