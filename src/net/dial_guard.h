// Keeps one dial within its limit: at the deadline, or when `abort` is raised, the step under
// way is stopped and the dial fails with why it was given up. Each step of a dial (the first
// hop, the tunnel, TLS, the upgrade) says how it is stopped for as long as it runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/one_time_signal.h"
#include "common/error.h"

namespace orvane {

// What the guard does when it gives up: stop the step under way, which then fails.
using StopStep = std::function<void(const std::string& reason)>;

class DialGuard {
 public:
  // `abort` must outlive the guard's watch, which ends in the loop's pass after the guard.
  DialGuard(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration limit,
            OneTimeSignal& abort);
  ~DialGuard();
  DialGuard(const DialGuard&) = delete;
  DialGuard& operator=(const DialGuard&) = delete;

  struct Watch;

  // One step of the dial, for as long as it is in scope: giving up runs `stop`, which makes the
  // step fail; at once when the dial was given up between two steps.
  class Step {
   public:
    Step(Watch& watch, StopStep stop);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Watch& watch_;
  };
  [[nodiscard]] Step step(StopStep stop) { return Step(*watch_, std::move(stop)); }

  bool gaveUp() const;
  // `error`, unless the dial was given up: the step's own error then only says it was stopped.
  Error failed(Error error) const;

 private:
  std::shared_ptr<Watch> watch_;
};

}  // namespace orvane
