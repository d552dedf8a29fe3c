// What one connection's writer does next, decided without I/O. Messages wait in the order
// asked; the bytes they hold count against a limit above which senders wait for room; while
// more messages follow the one being written its packets are held, so that a burst leaves in
// one system call; a clean end writes what is queued, then the close frame. A message made in
// pieces is written a frame at a time and stays the writer's until its last frame is out.
// (How long a write may take is the connection's clock's to decide.) The writer task does
// what `next()` says and reports back; it decides nothing itself. `Waiter` is what a message's
// sender waits on (its completion; a number in the tests).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud/outbound_message.h"

namespace orvane {

template <class Waiter>
class WriteQueue {
 public:
  struct Entry {
    std::string text;  // the whole message, or its first piece
    std::shared_ptr<MessagePieces> rest;
    Waiter waiter;
  };

  // What the writer does now.
  struct Next {
    enum class Kind {
      write,       // write `text` (then the pieces of `rest`, when set), holding its packets
                   // when `hold` (more follows at once)
      closeFrame,  // everything is out after a clean end was asked for: end the WebSocket
      sleep,       // nothing to do until a push
      stop,        // closed: the writer ends
    };
    Kind kind = Kind::sleep;
    const std::string* text = nullptr;
    MessagePieces* rest = nullptr;
    bool hold = false;
  };

  // Until a limit is set, a sender may push only while nothing is queued.
  WriteQueue() = default;
  explicit WriteQueue(size_t limitBytes) : limitBytes_(limitBytes) {}
  // A new limit for what comes next; what is queued stays.
  void setLimit(size_t limitBytes) { limitBytes_ = limitBytes; }

  // ---- senders ----
  // A sender may push while what is queued is within the limit; so what the queue holds stays
  // within the limit plus one message, whoever sends.
  bool hasRoom() const { return queuedBytes_ <= limitBytes_; }
  void push(OutboundMessage message, Waiter waiter) {
    queuedBytes_ += message.text.size();
    entries_.push_back(Entry{std::move(message.text), std::move(message.rest), std::move(waiter)});
  }

  // ---- the writer ----
  Next next() const {
    if (closed_) return {Next::Kind::stop};
    if (!entries_.empty()) {
      // The last message queued goes without holding, which sends all that was held with it;
      // so does one in pieces, whose frames are large.
      const Entry& front = entries_.front();
      return {Next::Kind::write, &front.text, front.rest.get(), entries_.size() > 1 && !front.rest};
    }
    if (finishing_ && !closeFrameWritten_) return {Next::Kind::closeFrame};
    return {Next::Kind::sleep};
  }
  // The writer begins the front message (or one more of its frames).
  void writeBegins() { frontTaken_ = true; }
  // The write of the front message ended, whatever its outcome: it leaves the queue and goes
  // back to its sender. `roomOpened` tells the writer to wake a sender waiting for room.
  struct Written {
    Entry entry;
    bool roomOpened;
  };
  Written writeEnded() {
    const bool wasFull = !hasRoom();
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    queuedBytes_ -= entry.text.size();
    frontTaken_ = false;
    return {std::move(entry), wasFull && hasRoom()};
  }
  void closeFrameEnded() { closeFrameWritten_ = true; }

  // ---- a clean end ----
  // What is queued still goes out, then the close frame.
  void finish() { finishing_ = true; }
  bool finished() const { return closeFrameWritten_ || closed_; }

  // ---- the end ----
  // Everything still queued, in order, for its senders to hear that it never went out; but
  // the message being written, whose text or pieces the writer still holds: writeEnded gives
  // it back.
  std::vector<Entry> close() {
    closed_ = true;
    const auto keep = entries_.begin() + (frontTaken_ && !entries_.empty() ? 1 : 0);
    std::vector<Entry> lost(std::make_move_iterator(keep), std::make_move_iterator(entries_.end()));
    entries_.erase(keep, entries_.end());
    queuedBytes_ = entries_.empty() ? 0 : entries_.front().text.size();
    return lost;
  }
  bool closed() const { return closed_; }

  size_t queuedBytes() const { return queuedBytes_; }
  size_t size() const { return entries_.size(); }

 private:
  std::deque<Entry> entries_;
  size_t queuedBytes_ = 0;
  size_t limitBytes_ = 0;
  bool frontTaken_ = false;  // the writer has begun the front message
  bool finishing_ = false;
  bool closeFrameWritten_ = false;
  bool closed_ = false;
};

}  // namespace orvane
