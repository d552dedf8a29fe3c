// Stream frames on their way to the cloud host. Two tasks take frames from the aggregator:
// the flush task (a batch per chain each tick) and the stdio loop (a chain's final frame).
// Each may have to wait for room in the connection's queue partway through its frames, and a
// frame taken later must never overtake one taken earlier, or a chain's text would arrive
// scrambled and its final frame would not be its last. So every frame goes into this one
// line, in the order taken, and one sender at a time hands the line on to the connection.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "stream/stream_aggregator.h"

namespace orvane {

class StreamOutbox {
 public:
  void push(StreamFrame frame) { frames_.push_back(std::move(frame)); }
  void push(std::vector<StreamFrame> frames);

  bool empty() const { return frames_.empty(); }
  size_t size() const { return frames_.size(); }

  // Queues every waiting frame on the cloud connection, in order, including those pushed
  // while it waits for room. When another task is already at it, returns at once: that task
  // sends these frames too. A frame that cannot be queued is lost, with a WARN record.
  boost::asio::awaitable<void> sendAll(CloudLink& cloud);

 private:
  std::deque<StreamFrame> frames_;
  bool sending_ = false;
};

}  // namespace orvane
