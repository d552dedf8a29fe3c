// Waiting calls meet their answers here: each call owns a one-slot mailbox under its id,
// and whoever receives the answer drops it in without ever blocking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "common/one_shot.h"

namespace orvane {

template <class T>
class ReplyTable {
 public:
  using Mailbox = OneShot<T>;

  explicit ReplyTable(boost::asio::any_io_executor executor) : mailboxes_(std::move(executor)) {}

  // Registers an empty mailbox of capacity 1 under `id`, replacing any earlier one.
  std::shared_ptr<Mailbox> add(const std::string& id) {
    auto box = mailboxes_.take();
    entries_[id] = box;
    return box;
  }

  // Removes the entry under `id` if it is still `box` (a later call may have replaced it).
  // The mailbox is kept for a later call once its caller lets go of it.
  void remove(const std::string& id, const std::shared_ptr<Mailbox>& box) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second != box) return;
    entries_.erase(it);
    mailboxes_.giveBack(box);
  }

  // Offers `value` to the mailbox under `id` without blocking; a full mailbox drops it.
  // False when nobody waits under that id. `id` may be a member of `value`: it is looked up
  // before `value` is moved.
  template <class Value>
  bool deliver(const std::string& id, Value&& value) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second->offer(std::forward<Value>(value));
    return true;
  }

  // Like deliver, and the entry is gone afterwards: for answers that come once.
  bool deliverOnce(const std::string& id, T value) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    auto box = std::move(it->second);
    entries_.erase(it);
    box->offer(std::move(value));
    return true;
  }

  // Ends the bounded wait of every call at once, without a value, so that each one looks
  // again at why it waits (its request may never have gone out).
  void wakeAll() {
    for (auto& entry : entries_) entry.second->wake();
  }

  bool contains(const std::string& id) const { return entries_.count(id) != 0; }
  size_t size() const { return entries_.size(); }

 private:
  MailboxPool<T> mailboxes_;
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> entries_;
};

// A call's place in its table while it waits: filed before the request goes out, so that an
// answer that comes back at once finds its mailbox, and gone on every way out of the call.
template <class T>
class PendingCall {
 public:
  PendingCall(ReplyTable<T>& table, std::string id)
      : table_(table), id_(std::move(id)), box_(table.add(id_)) {}
  ~PendingCall() { table_.remove(id_, box_); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  const std::string& id() const { return id_; }
  OneShot<T>& mailbox() { return *box_; }

 private:
  ReplyTable<T>& table_;
  std::string id_;
  std::shared_ptr<OneShot<T>> box_;
};

}  // namespace orvane
