#include "bus/pipe_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bus/pollable_fd.h"
#include "common/async/as_tuple.h"
#include "common/async/batching_executor.h"
#include "common/async/task.h"

namespace orvane {

PipeWriter::PipeWriter(boost::asio::any_io_executor executor, int fd, std::string name,
                       size_t limit)
    : BusOutput(executor, limit, Writer::loop),
      fd_(fd),
      name_(std::move(name)),
      loop_(static_cast<boost::asio::io_context&>(
                boost::asio::query(executor, boost::asio::execution::context))
                .get_executor()),
      readiness_(executor),
      work_(executor) {
  if (Status watched = watchCopyOf(fd, readiness_, name_); !watched) {
    (void)failed(watched.error());  // nobody can wait on us yet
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

PipeWriter::Progress PipeWriter::writeWhatFits() {
  if (hasFailed()) return Progress::failed;
  while (true) {
    const std::string_view bytes = nextWrite();
    if (bytes.empty()) return Progress::done;
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      release(wrote(static_cast<size_t>(n)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::blocked;
    fail(Error::fromErrno("write", name_, errno));
    return Progress::failed;
  }
}

void PipeWriter::fail(Error error) {
  release(failed(std::move(error)));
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
