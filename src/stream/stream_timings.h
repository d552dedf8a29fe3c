// Every duration of the stream forwarding, in one place so that tests can shrink them instead
// of sleeping for real.
#pragma once

#include <chrono>

namespace orvane {

struct StreamTimings {
  // How long deltas of one chain gather before they go out as one frame.
  std::chrono::nanoseconds flushTick = std::chrono::milliseconds(50);
  // The wait before the first "brain.llm.stream" subscription, and the first back-off.
  std::chrono::nanoseconds subscribeFirstWait = std::chrono::seconds(2);
  // The back-off doubles up to this.
  std::chrono::nanoseconds subscribeMaxWait = std::chrono::seconds(30);
};

}  // namespace orvane
