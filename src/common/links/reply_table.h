// Waiting calls meet their answers here. A call files its completion under its request id,
// with a deadline; whoever receives the answer hands it over without ever blocking, and the
// table's one timer ends the calls whose deadline passes. A waiting call costs its entry and
// its completion, nothing more: no timer and no coroutine frame of its own, which matters when
// thousands wait at once. Completions run through the executor, in the same pass of the loop
// as the code that completed them, never inside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async/unique_function.h"
#include "common/error.h"

namespace orvane {

template <class T>
class ReplyTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Completion = UniqueFunction<void(Result<T>)>;
  // The error of a call whose deadline passed, made from the limit it was given.
  using TimedOut = std::function<Error(Clock::duration limit)>;

  ReplyTable(boost::asio::any_io_executor executor, TimedOut timedOut)
      : executor_(executor), timedOut_(std::move(timedOut)), timer_(executor) {}
  ReplyTable(const ReplyTable&) = delete;
  ReplyTable& operator=(const ReplyTable&) = delete;

  // When a call's time starts: at once, or later, from startDeadline (for a call whose limit
  // counts from when its request went out, filed before, so that an answer that comes back at
  // once finds it).
  enum class Deadline { startsNow, startsLater };

  // Files a call under `id` that ends `limit` after its deadline starts unless answered first;
  // `mark` is the caller's to pick calls by (the bus: where the request ends in the output).
  // An earlier call under the same id ends at once as if its time had run out.
  void add(std::string id, Clock::duration limit, uint64_t mark, Completion completion,
           Deadline deadline = Deadline::startsNow) {
    if (auto old = entries_.find(id); old != entries_.end())
      finish(old, timedOut_(old->second.limit));
    auto [it, added] = entries_.emplace(
        std::move(id), Entry{std::move(completion), deadlines_.end(), mark, limit});
    if (deadline == Deadline::startsNow) schedule(it);
  }

  // Starts the time of the call under `id` from now, once; a call already timed keeps its
  // deadline.
  void startDeadline(const std::string& id) {
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.due == deadlines_.end()) schedule(it);
  }

  // Ends the call under `id` with `value`; false when nobody waits under that id (an answer
  // that came late, twice or unasked for: dropped). `id` may be a member of `value`.
  template <class Value>
  bool deliver(const std::string& id, Value&& value) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    finish(it, T(std::forward<Value>(value)));
    return true;
  }

  // Ends the call under `id` with `error`, if it still waits.
  void fail(const std::string& id, Error error) {
    if (auto it = entries_.find(id); it != entries_.end()) finish(it, std::move(error));
  }

  // Ends with `error(mark)` every call whose mark `picked(mark)` chooses.
  template <class Picked, class MakeError>
  void failWhere(Picked picked, MakeError error) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (picked(it->second.mark)) finish(it, error(it->second.mark));
      it = next;
    }
  }

  bool contains(const std::string& id) const { return entries_.count(id) != 0; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Completion completion;
    std::multimap<Clock::time_point, const std::string*>::iterator due;  // end(): not started
    uint64_t mark;
    Clock::duration limit;
  };
  using Entries = std::unordered_map<std::string, Entry>;

 public:
  // Runs `completion` with `outcome` through the executor: in this pass of the loop, but never
  // inside the code that completed it.
  static void complete(const boost::asio::any_io_executor& executor, Completion completion,
                       Result<T> outcome) {
    boost::asio::post(executor,
                      [completion = std::move(completion), outcome = std::move(outcome)]() mutable {
                        completion(std::move(outcome));
                      });
  }

 private:
  void finish(typename Entries::iterator it, Result<T> outcome) {
    Completion completion = std::move(it->second.completion);
    if (it->second.due != deadlines_.end()) deadlines_.erase(it->second.due);
    entries_.erase(it);
    // Nothing left to time out: the timer would only wake the loop for nothing.
    if (deadlines_.empty()) timer_.cancel();
    complete(executor_, std::move(completion), std::move(outcome));
  }

  void schedule(typename Entries::iterator it) {
    const auto deadline = Clock::now() + it->second.limit;
    it->second.due = deadlines_.emplace(deadline, &it->first);
    if (deadlines_.begin() == it->second.due) armTimer(deadline);
  }

  void armTimer(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait(
        [this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code& ec) {
          // Moved or cancelled: whoever moved it waits again. Gone: nothing is left to end.
          if (ec || alive.expired()) return;
          endOverdue();
        });
  }

  void endOverdue() {
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      auto it = entries_.find(*deadlines_.begin()->second);
      finish(it, timedOut_(it->second.limit));
    }
    if (!deadlines_.empty()) armTimer(deadlines_.begin()->first);
  }

  boost::asio::any_io_executor executor_;
  TimedOut timedOut_;
  Entries entries_;
  // The deadlines in order, each naming its entry's id (the map's keys stay where they are).
  std::multimap<Clock::time_point, const std::string*> deadlines_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane
