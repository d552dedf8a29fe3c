// A thread of its own for work that blocks (an upload may take a minute), so that the event
// loop keeps both links alive meanwhile. Jobs run one after another in the order given; each
// result is handed back on the executor of the coroutine that awaits it. Give a job as a
// named object: GCC 12 mishandles temporaries that live across a co_await. The loop must
// outlive the worker (destroy the worker first), as it does in the process.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {

class WorkerThread {
 public:
  WorkerThread() : pool_(1) {}
  // Lets the job at hand finish rather than abandoning its waiter.
  ~WorkerThread() { pool_.join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  template <class T>
  boost::asio::awaitable<T> run(std::function<T()> job) {
    namespace asio = boost::asio;
    // Keeps the loop running while the job is away. Held here and released on the loop,
    // so the worker never owns a share of the loop's work: it could otherwise end the loop
    // from its own thread while still inside the loop's code.
    const auto keepLoop =
        asio::prefer(co_await asio::this_coro::executor, asio::execution::outstanding_work.tracked);
    std::optional<T> result;
    // The job fills `result` in this frame before the resumption is posted to the loop,
    // and the post orders the write before the read below.
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, &job, &result](auto handler) {
          asio::post(pool_, [&job, &result, handler = std::move(handler)]() mutable {
            result.emplace(job());
            asio::post(std::move(handler));  // to the awaiting coroutine's executor
          });
        },
        asio::use_awaitable);
    (void)keepLoop;
    co_return std::move(*result);
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace orvane
