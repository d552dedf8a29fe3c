#include "stream/stream_subscriptions.h"

#include <algorithm>

#include "common/log/logger.h"
#include "stream/event_delivery.h"

namespace orvane {

StreamSubscriptions::StreamSubscriptions(const StreamTimings& timings)
    : backoff_(timings.subscribeFirstWait), maxBackoff_(timings.subscribeMaxWait) {}

StreamSubscriptions::Step StreamSubscriptions::start() {
  phase_ = Phase::streamTopic;
  return {.action = Action::wait, .wait = backoff_};
}

StreamSubscriptions::Step StreamSubscriptions::afterWait() {
  return {.action = Action::subscribe, .pattern = kStreamEventType};
}

StreamSubscriptions::Step StreamSubscriptions::afterReply(const std::optional<std::string>& error) {
  switch (phase_) {
    case Phase::streamTopic:
      return streamReply(error);
    case Phase::startTopic:
      return startReply(error);
    case Phase::done:
      break;
  }
  return {};
}

StreamSubscriptions::Step StreamSubscriptions::streamReply(
    const std::optional<std::string>& error) {
  if (!error) {
    log::info("subscribed to brain.llm.stream");
    phase_ = Phase::startTopic;
    return {.action = Action::subscribe, .pattern = kStartEventType};
  }
  ++attempt_;
  log::warn("brain.llm.stream subscribe attempt failed", {{"attempt", attempt_}, {"err", *error}});
  // No limit on attempts: without this subscription no model output reaches the cloud host.
  if (backoff_ < maxBackoff_) backoff_ = std::min(backoff_ * 2, maxBackoff_);
  // The back-off has already grown here: with the default timings `start` waits 2 s, and the
  // failures after it 4, 8, 16, 30 and 30 again, since 32 is cut to the limit.
  return {.action = Action::wait, .wait = backoff_};
}

StreamSubscriptions::Step StreamSubscriptions::startReply(const std::optional<std::string>& error) {
  // Done whether or not the bus accepted; a refusal here is not counted in `attempts()`.
  phase_ = Phase::done;
  if (error) {
    log::warn("brain.llm.start subscribe failed", {{"err", *error}});
  } else {
    log::info("subscribed to brain.llm.start");
  }
  return {.action = Action::finish};
}

}  // namespace orvane
