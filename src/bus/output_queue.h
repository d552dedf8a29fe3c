// What the bus's standard output holds and decides, without I/O. Frames wait whole and in the
// order queued and leave in batches: whatever is queued while a write is under way goes out
// together in the next one. The totals queued and written tell a caller when its frame is out,
// and the failure, with where it happened, which frames never reached the bus. Above the limit
// producers wait for room, one at a time in the order they came, so that what is held stays
// within the limit plus one frame however many queue. Both writers (the loop's for pipes and
// sockets, a thread's for files and terminals) write what `nextWrite()` names and report back;
// what each report lets go on is decided here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

class OutputQueue {
 public:
  // Who may go on after a write or the failure: the first producer in line for room, the
  // producers waiting for their frames to be written, and the failure handler once.
  struct Release {
    bool room = false;
    bool flushed = false;
    std::optional<Error> failure;
    bool any() const { return room || flushed || failure; }
  };

  explicit OutputQueue(size_t limit) : limit_(limit) {}

  // ---- producers ----
  // Queues one whole frame after every frame before it, room or not (the limit is for those
  // who wait first); once the output has failed, fails with its failure and queues nothing.
  Status push(std::string_view frame);
  // A producer that comes now may queue at once: what waits to be written is within the
  // limit and nobody who came earlier still waits for room.
  bool roomForNewcomer() const { return hasRoom() && roomWaiters_ == 0; }
  // The first producer in line may queue: within the limit again (a failed output holds
  // nothing, so its producers go on and hear of the failure when they queue).
  bool hasRoom() const { return unwritten() <= limit_; }
  // While a producer waits for room, newcomers wait behind it.
  void roomWaitBegan() { ++roomWaiters_; }
  void roomWaitEnded() { --roomWaiters_; }
  // A producer waits for the first `end` bytes ever queued to be written.
  void flushWanted(uint64_t end);

  // ---- the writer ----
  // Nothing to write: the writer sleeps, and the next push must wake it.
  bool idle() const { return pending_.empty() && batchWritten_ == batch_.size(); }
  // What to write now: the rest of the batch under way, else everything queued since it was
  // taken, as the next batch; empty when there is nothing (or the output has failed). Stays
  // valid until the next call, whatever is pushed meanwhile.
  std::string_view nextWrite();
  // `n` bytes of what nextWrite() named went out.
  Release wrote(size_t n);
  // The output can no longer be written: what waits is dropped and every waiter goes on.
  Release failed(Error error);

  // ---- outcomes ----
  // Bytes ever queued: right after push(), where the frame just queued ends.
  uint64_t queuedTotal() const { return queuedTotal_; }
  // The failure, when it came before the first `end` bytes had all been written: what ends
  // there never reached the bus and never will.
  std::optional<Error> failureBefore(uint64_t end) const;
  // How the wait for the first `end` bytes ended: written, or the failure; nothing while
  // some of them are still to be written.
  std::optional<Status> flushedTo(uint64_t end) const;
  const std::optional<Error>& failure() const { return failure_; }
  // Bytes queued and not yet written.
  size_t unwritten() const { return pending_.size() + batch_.size() - batchWritten_; }

 private:
  const size_t limit_;
  std::string pending_;  // frames queued since the batch under way was taken
  std::string batch_;    // the batch under way, of which batchWritten_ bytes went out
  size_t batchWritten_ = 0;
  uint64_t queuedTotal_ = 0;
  uint64_t writtenTotal_ = 0;
  std::optional<Error> failure_;
  uint64_t failedAt_ = 0;  // bytes written before the write that failed
  size_t roomWaiters_ = 0;
  // The nearest end a producer waits to see written; the others look again once it is.
  std::optional<uint64_t> flushTarget_;
};

}  // namespace orvane
