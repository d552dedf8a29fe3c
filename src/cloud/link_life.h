// The cloud link's life, decided without I/O: wait (bounded) for the bus to accept the
// hello, once; then, while no address or token is configured, look again after every poll;
// dial; and after every end of a connection, pause before the next dial, always the same
// pause. A stop ends it between connections. The cloud loop does what each action says and
// reports what came of it.
#pragma once

#include <chrono>

#include "cloud/cloud_link.h"

namespace orvane {

class LinkLife {
 public:
  using Duration = std::chrono::steady_clock::duration;

  struct Action {
    enum class Kind {
      awaitHello,   // wait up to `wait` for the bus to accept the hello
      readAddress,  // look at the configured address and token
      awaitConfig,  // nothing configured: wait `wait`, or until the stop
      dial,         // run one connection to its end
      pause,        // wait `wait` before the next dial, or until the stop
      stop,         // the loop ends
    };
    Kind kind;
    Duration wait{};
    // Set on the action after an event the operator must hear of.
    bool warnHelloTimeout = false;  // "hello handshake wait timeout, proceeding anyway"
    bool warnDisconnected = false;  // "host ws disconnected, reconnecting immediately"

    friend bool operator==(const Action&, const Action&) = default;
  };

  explicit LinkLife(const CloudTimings& timings) : timings_(timings) {}

  Action start() const { return {Action::Kind::awaitHello, timings_.helloWait}; }
  Action helloAwaited(bool accepted, bool stopped) const {
    if (stopped) return {Action::Kind::stop};
    Action next{Action::Kind::readAddress};
    next.warnHelloTimeout = !accepted;
    return next;
  }
  Action addressRead(bool configured) const {
    if (configured) return {Action::Kind::dial};
    return {Action::Kind::awaitConfig, timings_.configPoll};
  }
  Action configAwaited(bool stopped) const {
    return stopped ? Action{Action::Kind::stop} : Action{Action::Kind::readAddress};
  }
  Action connectionEnded(bool stopped) const {
    if (stopped) return {Action::Kind::stop};
    Action next{Action::Kind::pause, timings_.redialPause};
    next.warnDisconnected = true;
    return next;
  }
  Action paused(bool stopped) const {
    return stopped ? Action{Action::Kind::stop} : Action{Action::Kind::readAddress};
  }

 private:
  const CloudTimings& timings_;
};

}  // namespace orvane
