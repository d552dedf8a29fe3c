#include "bus/bus_output.h"

#include <utility>

namespace orvane {

BusOutput::BusOutput(boost::asio::any_io_executor executor, size_t limit, Writer writer)
    : executor_(executor),
      writer_(writer),
      frames_(limit),
      roomLine_(executor),
      room_(executor),
      flushes_(executor) {}

Status BusOutput::queue(std::string_view frame) {
  bool writerIdle = false;
  {
    const auto lock = lockFrames();
    writerIdle = frames_.idle();
    if (Status queued = frames_.push(frame); !queued) return queued;
  }
  if (writerIdle) wakeWriter();
  return {};
}

uint64_t BusOutput::queuedBytes() const {
  const auto lock = lockFrames();
  return frames_.queuedTotal();
}

std::optional<Error> BusOutput::failureBefore(uint64_t end) const {
  const auto lock = lockFrames();
  return frames_.failureBefore(end);
}

bool BusOutput::roomNow() const {
  const auto lock = lockFrames();
  return frames_.roomForNewcomer();
}

bool BusOutput::full() const {
  const auto lock = lockFrames();
  return !frames_.hasRoom();
}

size_t BusOutput::unwrittenBytes() const {
  const auto lock = lockFrames();
  return frames_.unwritten();
}

bool BusOutput::joinRoomLine() {
  const auto lock = lockFrames();
  if (frames_.roomForNewcomer()) return false;
  frames_.roomWaitBegan();
  return true;
}

bool BusOutput::firstInLineMayGo() const {
  const auto lock = lockFrames();
  return frames_.hasRoom();
}

void BusOutput::leaveRoomLine() {
  const auto lock = lockFrames();
  frames_.roomWaitEnded();
}

boost::asio::awaitable<void> BusOutput::waitForRoom() {
  if (!joinRoomLine()) co_return;
  {
    const Turnstile::Turn turn = co_await roomLine_.enter();
    while (!firstInLineMayGo()) co_await room_.sleep();
  }
  leaveRoomLine();
}

std::optional<Status> BusOutput::flushOutcome(uint64_t end) {
  const auto lock = lockFrames();
  std::optional<Status> outcome = frames_.flushedTo(end);
  if (!outcome) frames_.flushWanted(end);
  return outcome;
}

boost::asio::awaitable<Status> BusOutput::flushed() {
  const uint64_t end = queuedBytes();
  while (true) {
    std::optional<Status> outcome = flushOutcome(end);
    if (outcome) co_return std::move(*outcome);
    co_await flushes_.sleep();
  }
}

std::string_view BusOutput::nextWrite() {
  const auto lock = lockFrames();
  return frames_.nextWrite();
}

OutputQueue::Release BusOutput::wrote(size_t n) {
  const auto lock = lockFrames();
  return frames_.wrote(n);
}

OutputQueue::Release BusOutput::failed(Error error) {
  const auto lock = lockFrames();
  return frames_.failed(std::move(error));
}

bool BusOutput::hasFailed() const {
  const auto lock = lockFrames();
  return frames_.failure().has_value();
}

void BusOutput::release(OutputQueue::Release released) {
  if (released.room) room_.wake();
  if (released.flushed) flushes_.wakeAll();
  if (released.failure && failureHandler_) failureHandler_(*released.failure);
}

}  // namespace orvane
