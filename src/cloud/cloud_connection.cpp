#include "cloud/cloud_connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/as_tuple.h"

namespace orvane {

namespace asio = boost::asio;

CloudConnection::CloudConnection(asio::any_io_executor executor)
    : executor_(executor),
      writesQueued_(executor),
      room_(executor, TimePoint::max()),
      readDeadline_(executor),
      writeDeadline_(executor) {}

void CloudConnection::setLimits(size_t queueBytes, std::chrono::steady_clock::duration writeLimit,
                                size_t messageBytes) {
  queueLimit_ = queueBytes;
  writeLimit_ = writeLimit;
  limitInbound(messageBytes);
}

asio::awaitable<Status> CloudConnection::write(std::string text) {
  if (full() || closed_) {
    // Keep this connection alive while waiting: it may be replaced meanwhile.
    auto self = shared_from_this();
    const Status room = co_await roomToSend();
    if (!room) co_return room;
  }
  auto done = std::make_shared<OneShot<Status>>(executor_);
  enqueue(QueuedWrite{std::move(text), done, nullptr});
  co_return co_await done->take();
}

asio::awaitable<Status> CloudConnection::queue(std::string text, WriteFailed failed) {
  // Room is looked at here first: most messages find it, and awaiting would cost a frame.
  if (full() || closed_) {
    auto self = shared_from_this();
    const Status room = co_await roomToSend();
    if (!room) co_return room;
  }
  enqueue(QueuedWrite{std::move(text), nullptr, std::move(failed)});
  co_return Status{};
}

void CloudConnection::post(std::string text) {
  if (!closed_) enqueue(QueuedWrite{std::move(text), nullptr, nullptr});
}

asio::awaitable<Status> CloudConnection::roomToSend() {
  while (full() && !closed_) co_await room_.async_wait(asTuple);
  if (closed_) co_return closedError();
  co_return Status{};
}

Error CloudConnection::closedError() const {
  if (closeReason_.empty()) return Error("ws connection closed");
  return Error("ws connection closed: " + closeReason_);
}

void CloudConnection::enqueue(QueuedWrite write) {
  queuedBytes_ += write.text.size();
  writes_.push_back(std::move(write));
  if (draining_) return;
  draining_ = true;
  if (writerStarted_) {
    writesQueued_.wake();
    return;
  }
  writerStarted_ = true;
  asio::co_spawn(
      executor_, [self = shared_from_this()] { return self->writeUntilClosed(); }, asio::detached);
}

asio::awaitable<void> CloudConnection::writeUntilClosed() {
  asio::co_spawn(
      executor_, [self = shared_from_this()] { return self->watchWrites(); }, asio::detached);
  while (true) {
    co_await drainWrites();
    if (closed_) break;
    co_await writesQueued_.sleep();
  }
}

// One write at a time, in queue order; once closed, whatever is left fails at once.
asio::awaitable<void> CloudConnection::drainWrites() {
  while (!writes_.empty()) {
    Status status;
    if (closed_) {
      status = closedError();
    } else {
      // The last message in the queue is written without holding, which sends it together
      // with everything held before it.
      setHolding(writes_.size() > 1);
      writing_ = true;
      writeStarted_ = std::chrono::steady_clock::now();
      const auto ec = co_await writeText(writes_.front().text);
      writing_ = false;
      if (closed_) {
        status = closedError();
      } else if (ec) {
        status = Error(ec.message());
      }
    }
    const bool wasFull = full();
    queuedBytes_ -= writes_.front().text.size();
    QueuedWrite written = std::move(writes_.front());
    writes_.pop_front();
    if (written.done) written.done->offer(status);
    if (written.failed && !status) written.failed(status.error());
    if (wasFull && !full()) room_.cancel();
  }
  if (holding_) setHolding(false);
  draining_ = false;
}

void CloudConnection::setHolding(bool hold) {
  holding_ = hold;
  if (!closed_) holdPackets(hold);
}

asio::awaitable<void> CloudConnection::watchWrites() {
  writeDeadline_.expires_after(writeLimit_);
  while (!closed_) {
    co_await writeDeadline_.async_wait(asTuple);
    if (closed_) break;
    const auto now = std::chrono::steady_clock::now();
    if (writing_ && now - writeStarted_ >= writeLimit_) {
      close("ws write timed out");
      break;
    }
    writeDeadline_.expires_at((writing_ ? writeStarted_ : now) + writeLimit_);
  }
}

void CloudConnection::renewReadDeadline(std::chrono::steady_clock::duration limit) {
  if (closed_) return;
  noteRead();
  if (deadlineWatched_) return;
  deadlineWatched_ = true;
  asio::co_spawn(
      executor_, [self = shared_from_this(), limit] { return self->watchReadDeadline(limit); },
      asio::detached);
}

asio::awaitable<void> CloudConnection::watchReadDeadline(
    std::chrono::steady_clock::duration limit) {
  while (!closed_) {
    readDeadline_.expires_at(lastRead_ + limit);
    co_await readDeadline_.async_wait(asTuple);
    if (closed_) break;
    if (std::chrono::steady_clock::now() - lastRead_ >= limit) {
      close("read deadline exceeded");
      break;
    }
  }
}

asio::awaitable<void> CloudConnection::shutdown(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(executor_);
  // A stop is rare: looking every few milliseconds is simpler than another wake-up path.
  while (draining_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asTuple);
  }
  if (!closed_ && !draining_) {
    timer.expires_at(deadline);
    co_await (writeCloseFrame() || timer.async_wait(asTuple));
  }
  close("shutting down");
}

void CloudConnection::close(std::string reason) {
  if (closed_) return;
  closed_ = true;
  closeReason_ = std::move(reason);
  closeSocket();
  readDeadline_.cancel();
  writeDeadline_.cancel();
  writesQueued_.wake();
  room_.cancel();
}

}  // namespace orvane
