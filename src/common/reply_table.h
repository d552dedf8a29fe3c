// Waiting calls meet their answers here: each call owns a one-slot mailbox under its id,
// and whoever receives the answer drops it in without ever blocking.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/one_shot.h"

namespace orvane {

template <class T>
class ReplyTable {
 public:
  using Mailbox = OneShot<T>;

  explicit ReplyTable(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Registers a fresh mailbox of capacity 1 under `id`, replacing any earlier one.
  std::shared_ptr<Mailbox> add(const std::string& id) {
    auto box = std::make_shared<Mailbox>(executor_);
    entries_[id] = box;
    return box;
  }

  // Removes the entry under `id` if it is still `box` (a later call may have replaced it).
  void remove(const std::string& id, const std::shared_ptr<Mailbox>& box) {
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second == box) entries_.erase(it);
  }

  // Offers `value` to the mailbox under `id` without blocking; a full mailbox drops it.
  // False when nobody waits under that id.
  bool deliver(const std::string& id, T value) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second->offer(std::move(value));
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

  bool contains(const std::string& id) const { return entries_.count(id) != 0; }
  size_t size() const { return entries_.size(); }

  // Waits for the mailbox's value or for `limit`, whichever comes first.
  static boost::asio::awaitable<std::optional<T>> await(Mailbox& box,
                                                        std::chrono::steady_clock::duration limit) {
    return box.take(limit);
  }

 private:
  boost::asio::any_io_executor executor_;
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> entries_;
};

}  // namespace orvane
