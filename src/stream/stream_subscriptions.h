// The decisions of the start-up subscriptions to the model's stream topics: retry the
// "brain.llm.stream" subscription with a growing back-off until the bus accepts it, then ask
// once for "brain.llm.start". Each step says what to do next; the task around it only
// sleeps and calls the bus, so the whole schedule can be checked without waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "stream/stream_timings.h"

namespace orvane {

class StreamSubscriptions {
 public:
  enum class Action { wait, subscribe, finish };

  struct Step {
    Action action = Action::finish;
    std::chrono::nanoseconds wait{};  // for Action::wait
    std::string_view pattern{};       // the topic to subscribe to, for Action::subscribe
  };

  explicit StreamSubscriptions(const StreamTimings& timings = {});

  // The first step: a wait before the first attempt.
  Step start();

  // After a wait: the stream subscription attempt.
  Step afterWait();

  // After the bus answered a subscription: `error` is the message of the reply's error
  // member, nothing when it had none.
  Step afterReply(const std::optional<std::string>& error);

  // Failed stream subscription attempts so far.
  int attempts() const { return attempt_; }

 private:
  enum class Phase { streamTopic, startTopic, done };

  Step streamReply(const std::optional<std::string>& error);
  Step startReply(const std::optional<std::string>& error);

  std::chrono::nanoseconds backoff_;
  std::chrono::nanoseconds maxBackoff_;
  int attempt_ = 0;
  Phase phase_ = Phase::streamTopic;
};

}  // namespace orvane
