// When each request went out and when its answer came back, by request id, for the
// round trips that the demo reports. Thread-safe: requests go out on one thread and their
// answers are read on another.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::devhost {

class RoundTrips {
 public:
  using Clock = std::chrono::steady_clock;

  void sent(const std::string& id) {
    std::lock_guard lock(mu_);
    sentAt_[id] = Clock::now();
  }
  // Only the first answer to an id counts.
  void answered(const std::string& id) {
    std::lock_guard lock(mu_);
    answeredAt_.emplace(id, Clock::now());
  }
  // nullopt until both ends are known.
  std::optional<std::chrono::microseconds> of(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto sent = sentAt_.find(id);
    auto answered = answeredAt_.find(id);
    if (sent == sentAt_.end() || answered == answeredAt_.end()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(answered->second - sent->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Clock::time_point> sentAt_;
  std::map<std::string, Clock::time_point> answeredAt_;
};

}  // namespace orvane::devhost
