// The model's output on its way from the bus to the cloud host. Deltas are gathered per chain
// by the aggregator; each tick, the text gathered for each chain goes out as one
// "brain.stream" frame, and a chain's final frame goes out at once. Two tasks hand frames on,
// the stdio loop (a final frame) and the flush task (a tick's frames); either may have to wait
// for room in the connection's queue partway through, and a frame taken later must never
// overtake one taken earlier, or a chain's text would arrive scrambled and its final frame
// would not be its last. So every frame joins one line, in the order taken, and one sender
// at a time hands the line on to the connection.
//
// The flush task sleeps while no chain has text waiting: an idle connector does not wake for
// it. The first tick comes one period after text starts waiting, the next ones a period apart,
// so no delta waits longer than a period for its frame.
#pragma once

#include <chrono>
#include <deque>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/async/turnstile.h"
#include "common/async/wakeup.h"
#include "common/json/raw_json.h"
#include "stream/stream_aggregator.h"

namespace orvane {

class StreamForwarder {
 public:
  StreamForwarder(CloudLink& cloud, StreamAggregator::UnixClock clock);
  explicit StreamForwarder(CloudLink& cloud);
  StreamForwarder(const StreamForwarder&) = delete;
  StreamForwarder& operator=(const StreamForwarder&) = delete;

  // The way in for a delta: the params of an "event.deliver" frame. True when it was a
  // stream event and has been taken, whatever became of its sending; a chain's final frame is
  // queued for the cloud host before this returns.
  boost::asio::awaitable<bool> delta(const RawJson& params);

  // The way in for a tick: the text gathered for each chain goes out as one frame.
  boost::asio::awaitable<void> tick();

  // The flush task: a tick every `period` while some chain has text waiting, none otherwise.
  // Runs as long as the process.
  boost::asio::awaitable<void> runTicks(std::chrono::steady_clock::duration period);

  size_t pendingChains() const { return aggregator_.pendingChains(); }

 private:
  // Queues every frame of the line on the cloud connection, in order, including those that
  // join while it waits for room. When another task is already at it, returns at once: that
  // task sends these frames too. A frame that cannot be queued is lost, with a WARN record.
  boost::asio::awaitable<void> sendLine();

  CloudLink& cloud_;
  StreamAggregator aggregator_;
  std::deque<StreamFrame> line_;
  Turnstile sending_;
  Wakeup textWaiting_;  // wakes the flush task when text starts waiting
};

}  // namespace orvane
