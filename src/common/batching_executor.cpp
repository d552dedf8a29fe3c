#include "common/batching_executor.h"

#include <boost/asio/post.hpp>

namespace orvane {

void PostedWork::add(boost::asio::detail::executor_function work) {
  queue_.push_back(std::move(work));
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

// Work added while the batch runs joins it.
void PostedWork::runQueued() {
  for (size_t done = 0; done < kBatchLimit && !queue_.empty(); ++done) {
    boost::asio::detail::executor_function work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }
}

PostedWork::BatchScope::~BatchScope() {
  work.inBatch_ = false;
  if (!work.queue_.empty() && !work.batchPosted_) work.postBatch();
}

}  // namespace orvane
