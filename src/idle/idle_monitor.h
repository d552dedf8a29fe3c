// The decisions of the idle monitor: from each poll of the bus's chain list it keeps an idle
// clock and says when the one "instance.idle" notice of an idle period is due. The task
// around it only waits, calls the bus and sends; times come in as arguments.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/json_object.h"
#include "config/config.h"

namespace orvane {

struct IdleTimings {
  // The poll's wait when the configured interval is zero or negative.
  std::chrono::nanoseconds fallbackInterval = std::chrono::seconds(30);
};

// A moment on both clocks: the wall clock for what is written, the steady clock for how long
// the idle period has lasted, so that a change of the system time neither cuts it short nor
// stretches it.
struct Instant {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point steady;

  static Instant now();
};

// UTC in RFC 3339 to the whole second, e.g. "2026-12-17T05:43:03Z".
std::string utcSecondsText(std::chrono::system_clock::time_point t);

// Whether the agent counts as busy by the bus's reply to "chain.list": `hasError` when the
// reply has an error member, `result` its result's JSON text (empty when it has none). Any
// reply that cannot be read counts as busy, so a struggling bus never looks idle.
bool agentBusy(bool hasError, std::string_view result);

class IdleMonitor {
 public:
  explicit IdleMonitor(const IdleTimings& timings = {});

  // The wait before the next poll, by the configuration as it stands now.
  std::chrono::nanoseconds pollWait(const Config& config) const;

  // Whether this poll asks the bus at all: not while the cloud host is not configured, and
  // then the idle clock keeps its state.
  static bool pollsBus(const Config& config);

  // After the bus's answer: the "instance.idle" message when the notice is due now.
  std::optional<JsonObject> afterPoll(bool busy, const Instant& now,
                                      std::chrono::nanoseconds threshold);

  // After the notice's send; a failed one is tried again at the next poll.
  void afterSend(const Status& sent, const Instant& now);

  bool idle() const { return idleSince_.has_value(); }
  bool notified() const { return notified_; }

 private:
  std::chrono::nanoseconds fallbackInterval_;
  std::optional<Instant> idleSince_;  // the poll that first found the agent idle
  bool notified_ = false;
};

}  // namespace orvane
