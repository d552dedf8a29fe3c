#include "common/batching_executor.h"

#include <boost/asio/post.hpp>

namespace orvane {

void PostedWork::add(boost::asio::detail::executor_function work) {
  queue_.push_back(std::move(work));
  if (!batchPosted_) postBatch();
}

void PostedWork::addFromAnotherThread(boost::asio::detail::executor_function work) {
  boost::asio::post(loop_, [this, work = std::move(work)]() mutable {
    queue_.push_back(std::move(work));
    runBatch();
  });
}

void PostedWork::postBatch() {
  batchPosted_ = true;
  boost::asio::post(loop_, [this] { runBatch(); });
}

void PostedWork::runBatch() {
  // Work added while the batch runs joins it; what is left past the limit, or after an
  // exception ended the batch, goes to a batch of its own after the reactor was polled.
  struct NextBatch {
    PostedWork& work;
    ~NextBatch() {
      work.batchPosted_ = false;
      if (!work.queue_.empty()) work.postBatch();
    }
  } next{*this};
  for (size_t done = 0; done < kBatchLimit && !queue_.empty(); ++done) {
    boost::asio::detail::executor_function work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }
}

}  // namespace orvane
