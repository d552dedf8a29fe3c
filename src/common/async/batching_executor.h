// An executor for the loop that runs work posted from the loop thread in batches. The
// io_context polls the reactor (a system call) before each posted handler it runs, so a
// chain of posts costs one poll per link: reading the WebSocket messages already buffered
// from one socket read, each of which Beast completes by a post, polled once per message.
// Through this executor such posts join one queue that a single handler of the io_context
// runs, up to `kBatchLimit` at a time so that I/O is still polled between batches.
//
// Work posted from another thread (frames read from standard input) reaches the loop through
// the io_context and opens a batch there. Dispatch on the loop thread runs at once, as it
// does with the io_context's own executor; a dispatch from outside a batch (an I/O
// completion, a timer) opens one, so that what its handler posts runs right after it in the
// same pass, not after another poll of the reactor: a socket read whose handler wakes a
// waiting coroutine costs one pass of the loop, not two. The queue is not locked: the
// io_context must be run by one thread, as the connector's is.
#pragma once

#include <cstddef>
#include <deque>
#include <type_traits>
#include <utility>

#include <boost/asio/detail/executor_function.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>

namespace orvane {

// The queue behind every BatchingExecutor of one loop.
class PostedWork {
 public:
  static constexpr size_t kBatchLimit = 256;

  explicit PostedWork(boost::asio::io_context& loop) : loop_(loop.get_executor()) {}
  PostedWork(const PostedWork&) = delete;
  PostedWork& operator=(const PostedWork&) = delete;

  // Loop thread only.
  void add(boost::asio::detail::executor_function work);
  // Loop thread only: the work runs once everything queued before the reactor's next poll has
  // run, what is queued meanwhile included; for work that gathers what the pass produces.
  void addAtEndOfPass(boost::asio::detail::executor_function work);
  // Loop thread only: runs `work` at once, then, when no batch is running and nothing was
  // queued before it (whoever queued that may still be on the stack), what it posted, as a
  // batch.
  template <class F>
  void runOpeningBatch(F&& work) {
    if (inBatch_ || !queue_.empty()) {
      std::forward<F>(work)();
      return;
    }
    BatchScope scope(*this);
    std::forward<F>(work)();
    runQueued();
  }
  // Any thread: the work opens a batch of its own, which the work it posts then joins.
  void addFromAnotherThread(boost::asio::detail::executor_function work);

 private:
  // While one lives, a batch is running: what is posted joins it. When it ends, what is left
  // (past the limit, or behind an exception) goes to a batch of its own.
  struct BatchScope {
    explicit BatchScope(PostedWork& work) : work(work) { work.inBatch_ = true; }
    ~BatchScope();
    PostedWork& work;
  };

  void postBatch();
  void runBatch();
  void runQueued();

  boost::asio::io_context::executor_type loop_;
  std::deque<boost::asio::detail::executor_function> queue_;
  std::deque<boost::asio::detail::executor_function> endOfPass_;
  bool batchPosted_ = false;
  bool inBatch_ = false;
};

template <bool Tracked>
class BasicBatchingExecutor {
  using Untracked = boost::asio::io_context::executor_type;
  using Loop = std::conditional_t<Tracked,
                                  decltype(boost::asio::require(
                                      std::declval<Untracked>(),
                                      boost::asio::execution::outstanding_work.tracked)),
                                  Untracked>;

 public:
  BasicBatchingExecutor(PostedWork& queue, Loop loop, bool never)
      : queue_(&queue), loop_(std::move(loop)), never_(never) {}

  boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(loop_, boost::asio::execution::context);
  }
  static constexpr boost::asio::execution::mapping_t query(
      boost::asio::execution::mapping_t) noexcept {
    return boost::asio::execution::mapping.thread;
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    if (never_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  static constexpr boost::asio::execution::outstanding_work_t query(
      boost::asio::execution::outstanding_work_t) noexcept {
    if (Tracked) return boost::asio::execution::outstanding_work.tracked;
    return boost::asio::execution::outstanding_work.untracked;
  }

  BasicBatchingExecutor require(boost::asio::execution::blocking_t::never_t) const {
    return {*queue_, loop_, true};
  }
  BasicBatchingExecutor require(boost::asio::execution::blocking_t::possibly_t) const {
    return {*queue_, loop_, false};
  }
  BasicBatchingExecutor<true> require(boost::asio::execution::outstanding_work_t::tracked_t) const {
    return {*queue_, boost::asio::require(loop_, boost::asio::execution::outstanding_work.tracked),
            never_};
  }
  BasicBatchingExecutor<false> require(
      boost::asio::execution::outstanding_work_t::untracked_t) const {
    return {*queue_,
            boost::asio::require(loop_, boost::asio::execution::outstanding_work.untracked),
            never_};
  }

  // Loop thread only: see PostedWork::addAtEndOfPass.
  template <class F>
  void deferToEndOfPass(F&& f) const {
    queue_->addAtEndOfPass(asFunction(std::forward<F>(f)));
  }

  template <class F>
  void execute(F&& f) const {
    if (!loop_.running_in_this_thread()) {
      queue_->addFromAnotherThread(asFunction(std::forward<F>(f)));
    } else if (!never_) {
      queue_->runOpeningBatch(std::forward<F>(f));
    } else {
      queue_->add(asFunction(std::forward<F>(f)));
    }
  }

  friend bool operator==(const BasicBatchingExecutor& a, const BasicBatchingExecutor& b) noexcept {
    return a.queue_ == b.queue_ && a.never_ == b.never_;
  }
  friend bool operator!=(const BasicBatchingExecutor& a, const BasicBatchingExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <bool>
  friend class BasicBatchingExecutor;

  template <class F>
  static boost::asio::detail::executor_function asFunction(F&& f) {
    return boost::asio::detail::executor_function(std::forward<F>(f), std::allocator<void>());
  }

  PostedWork* queue_;
  Loop loop_;
  bool never_;
};

using BatchingExecutor = BasicBatchingExecutor<false>;

inline BatchingExecutor batchingExecutor(PostedWork& queue, boost::asio::io_context& loop) {
  return {queue, loop.get_executor(), false};
}

}  // namespace orvane
