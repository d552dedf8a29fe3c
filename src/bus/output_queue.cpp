#include "bus/output_queue.h"

#include <algorithm>
#include <utility>

namespace orvane {

Status OutputQueue::push(std::string_view frame) {
  if (failure_) return *failure_;
  pending_.append(frame);
  queuedTotal_ += frame.size();
  return {};
}

void OutputQueue::flushWanted(uint64_t end) {
  flushTarget_ = flushTarget_ ? std::min(*flushTarget_, end) : end;
}

std::string_view OutputQueue::nextWrite() {
  if (failure_) return {};
  if (batchWritten_ == batch_.size()) {
    if (pending_.empty()) return {};
    batch_.clear();
    batch_.swap(pending_);  // both keep their capacity: no allocation once warmed up
    batchWritten_ = 0;
  }
  return std::string_view(batch_).substr(batchWritten_);
}

OutputQueue::Release OutputQueue::wrote(size_t n) {
  const bool wasFull = !hasRoom();
  batchWritten_ += n;
  writtenTotal_ += n;
  Release release;
  // Room wakes one producer, the first in line, and only when it opens: each one that goes on
  // may fill the output again for the next.
  release.room = wasFull && hasRoom() && roomWaiters_ > 0;
  if (flushTarget_ && writtenTotal_ >= *flushTarget_) {
    release.flushed = true;
    flushTarget_.reset();
  }
  return release;
}

OutputQueue::Release OutputQueue::failed(Error error) {
  if (failure_) return {};
  failure_ = std::move(error);
  failedAt_ = writtenTotal_;
  pending_.clear();
  batch_.clear();
  batchWritten_ = 0;
  Release release{roomWaiters_ > 0, flushTarget_.has_value(), failure_};
  flushTarget_.reset();
  return release;
}

std::optional<Error> OutputQueue::failureBefore(uint64_t end) const {
  if (failure_ && failedAt_ < end) return failure_;
  return std::nullopt;
}

std::optional<Status> OutputQueue::flushedTo(uint64_t end) const {
  if (failure_) return Status(*failure_);
  if (writtenTotal_ >= end) return Status{};
  return std::nullopt;
}

}  // namespace orvane
