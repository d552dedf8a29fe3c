#include "common/async/batching_executor.h"

#include <boost/asio/post.hpp>

namespace orvane {

void PostedWork::add(boost::asio::detail::executor_function work) {
  queue_.push_back(std::move(work));
  if (!batchPosted_ && !inBatch_) postBatch();
}

void PostedWork::addAtEndOfPass(boost::asio::detail::executor_function work) {
  endOfPass_.push_back(std::move(work));
  if (!batchPosted_ && !inBatch_) postBatch();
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
  batchPosted_ = false;
  if (inBatch_) return;  // the batch that is running takes the queue
  BatchScope scope(*this);
  runQueued();
}

// Work added while the batch runs joins it; work for the end of the pass runs once nothing
// else is left.
void PostedWork::runQueued() {
  for (size_t done = 0; done < kBatchLimit; ++done) {
    if (queue_.empty()) {
      if (endOfPass_.empty()) return;
      queue_.swap(endOfPass_);
    }
    boost::asio::detail::executor_function work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }
}

PostedWork::BatchScope::~BatchScope() {
  work.inBatch_ = false;
  const bool left = !work.queue_.empty() || !work.endOfPass_.empty();
  if (left && !work.batchPosted_) work.postBatch();
}

}  // namespace orvane
