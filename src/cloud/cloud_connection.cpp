#include "cloud/cloud_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "common/async/as_tuple.h"
#include "common/async/task.h"
#include "common/json/json_text.h"
#include "common/links/link_error.h"
#include "common/log/logger.h"
#include "common/time/clock.h"

namespace orvane {

namespace asio = boost::asio;

CloudConnection::CloudConnection(asio::any_io_executor executor)
    : executor_(executor),
      writesQueued_(executor),
      roomLine_(executor),
      room_(executor),
      finished_(executor) {}

Status CloudConnection::start(const ConnectionLimits& limits) {
  writes_.setLimit(limits.queueBytes);
  limitInbound(limits.messageBytes);
  auto timer = BootTimer::make(executor_);
  if (!timer) return timer.error();
  timer_.emplace(std::move(*timer));
  clock_.emplace(limits.clock, BootClock::now());
  spawnTask(executor_, "ws clock", keepTime(shared_from_this()));
  return {};
}

void CloudConnection::startSend(OutboundMessage message, Written written) {
  // Room is looked at here first: most messages find it, and waiting would cost a task.
  if (roomForNewcomer() && !closed_) {
    push(std::move(message), std::move(written));
    return;
  }
  spawnTask(executor_, "ws send",
            sendWhenRoom(shared_from_this(), std::move(message), std::move(written)));
}

asio::awaitable<void> CloudConnection::sendWhenRoom(std::shared_ptr<CloudConnection> self,
                                                    OutboundMessage message, Written written) {
  const Status room = co_await self->roomToSend();
  if (!room) {
    self->tell(std::move(written), room);
    co_return;
  }
  self->push(std::move(message), std::move(written));
}

void CloudConnection::tell(Waiter waiter, Status outcome) {
  if (!waiter) return;
  // Through the executor: the sender goes on in this pass, never inside the writer.
  asio::post(executor_, [waiter = std::move(waiter), outcome = std::move(outcome)]() mutable {
    waiter(std::move(outcome));
  });
}

asio::awaitable<Status> CloudConnection::queue(OutboundMessage message) {
  // Room is looked at here first: most messages find it, and awaiting would cost a frame.
  if (!roomForNewcomer() || closed_) {
    auto self = shared_from_this();
    const Status room = co_await roomToSend();
    if (!room) co_return room;
  }
  push(std::move(message), Waiter{});
  co_return Status{};
}

void CloudConnection::post(std::string text) {
  // Goes in even when the queue is full, and is dropped without a word once the connection is
  // closed.
  if (!closed_) push(std::move(text), Waiter{});
}

asio::awaitable<Status> CloudConnection::roomToSend() {
  auto self = shared_from_this();
  if (roomForNewcomer() || closed_) co_return closed_ ? Status(closedError()) : Status{};
  // In line behind whoever came first, even once there is room: a sender that came later
  // never takes the room a waiting one was woken for.
  ++roomWaiters_;
  const Turnstile::Turn turn = co_await roomLine_.enter();
  while (full() && !closed_) co_await room_.sleep();
  --roomWaiters_;
  if (closed_) co_return closedError();
  co_return Status{};
}

Error CloudConnection::closedError() const {
  return connectionClosedError(*closeCause_);
}

void CloudConnection::push(OutboundMessage message, Waiter waiter) {
  writes_.push(std::move(message), std::move(waiter));
  wakeWriter();
}

void CloudConnection::wakeWriter() {
  if (writerStarted_) {
    writesQueued_.wake();
    return;
  }
  writerStarted_ = true;
  spawnTask(executor_, "ws writer", writeUntilClosed(shared_from_this()));
}

asio::awaitable<void> CloudConnection::writeUntilClosed(std::shared_ptr<CloudConnection> self) {
  using Kind = WriteQueue<Waiter>::Next::Kind;
  while (true) {
    const auto next = self->writes_.next();
    switch (next.kind) {
      case Kind::write: {
        self->setHolding(next.hold);
        const auto ec = next.rest ? co_await self->writeInPieces(*next.text, *next.rest)
                                  : co_await self->timedWrite(*next.text, true, true, true);
        auto [entry, roomOpened] = self->writes_.writeEnded();
        if (entry.waiter) {
          Status outcome;
          if (self->closed_) {
            outcome = self->closedError();
          } else if (ec) {
            outcome = writeFailedError(Error(ec.message()));
          }
          self->tell(std::move(entry.waiter), std::move(outcome));
        }
        if (roomOpened) self->room_.wake();
        break;
      }
      case Kind::closeFrame:
        self->setHolding(false);
        (void)co_await self->writeCloseFrame();
        self->writes_.closeFrameEnded();
        self->finished_.raise();
        break;
      case Kind::sleep:
        if (self->holding_) self->setHolding(false);
        co_await self->writesQueued_.sleep();
        break;
      case Kind::stop:
        co_return;
    }
  }
}

asio::awaitable<boost::system::error_code> CloudConnection::timedWrite(std::string_view bytes,
                                                                       bool whole, bool first,
                                                                       bool last) {
  writes_.writeBegins();
  if (clock_) {
    clock_->writeBegan(BootClock::now());
    watchSooner();
  }
  const auto ec = whole ? co_await writeText(bytes) : co_await writeFrame(bytes, first, last);
  if (clock_) clock_->writeEnded();
  co_return ec;
}

asio::awaitable<boost::system::error_code> CloudConnection::writeInPieces(const std::string& first,
                                                                          MessagePieces& rest) {
  auto ec = co_await timedWrite(first, false, true, false);
  while (!ec && !closed_) {
    Result<MessagePieces::Piece> piece = co_await rest.next();
    if (closed_) break;
    if (!piece) {
      // Half a message cannot be taken back, and no other message may follow it.
      close(piece.error());
      break;
    }
    ec = co_await timedWrite(piece->bytes, false, false, piece->last);
    if (!ec && clock_) clock_->framesHoldPingsBack(BootClock::now());
    if (piece->last) break;
  }
  co_return ec;
}

void CloudConnection::setHolding(bool hold) {
  holding_ = hold;
  if (!closed_) holdPackets(hold);
}

asio::awaitable<void> CloudConnection::keepTime(std::shared_ptr<CloudConnection> self) {
  using Kind = ConnectionClock::Action::Kind;
  while (!self->closed_) {
    const auto now = BootClock::now();
    const ConnectionClock::Action action = self->clock_->next(now);
    switch (action.kind) {
      case Kind::sleep:
        self->timerSetFor_ = action.until;
        self->timer_->expireAt(action.until);
        co_await self->timer_->wait();
        break;
      case Kind::ping:
        self->clock_->pingQueued(now);
        self->sendPing();
        break;
      case Kind::closeForReadDeadline:
        self->close(readLimitError());
        break;
      case Kind::closeForWriteLimit:
        self->close(writeLimitError());
        break;
    }
  }
}

void CloudConnection::watchSooner() {
  const auto due = clock_->due();
  if (due >= timerSetFor_) return;
  timerSetFor_ = due;
  timer_->expireAt(due);
}

void CloudConnection::sendPing() {
  std::string ping = json::dump(nlohmann::json{{"kind", "ping"}, {"ts", unixSeconds()}});
  ping += '\n';
  std::weak_ptr<CloudConnection> weak = shared_from_this();
  startSend(std::move(ping), [weak](Status sent) {
    if (sent) return;
    log::warn("heartbeat ping failed, forcing reconnect", {{"err", sent.error().text()}});
    if (auto self = weak.lock()) self->close(Error::wrap("heartbeat ping failed", sent.error()));
  });
}

asio::awaitable<void> CloudConnection::shutdown(std::chrono::steady_clock::duration limit) {
  auto self = shared_from_this();
  if (!closed_) {
    writes_.finish();
    wakeWriter();
    (void)co_await finished_.waitFor(limit);
  }
  close(Error("shutting down", LinkErrc::closed));
}

void CloudConnection::close(Error why) {
  if (closed_) return;
  closed_ = true;
  closeCause_ = std::move(why);
  closeSocket();
  if (timer_) timer_->cancel();
  const Error closed = closedError();
  for (auto& lost : writes_.close()) tell(std::move(lost.waiter), closed);
  writesQueued_.wake();
  room_.wake();
  finished_.raise();
}

}  // namespace orvane
