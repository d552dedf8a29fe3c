#include "idle/idle_monitor.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/json/json_text.h"
#include "common/log/logger.h"

namespace orvane {
namespace {

// Rounds down even before 1970: half a second before the epoch gives -1, not 0.
int64_t floorSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A chain list {"chains": [{"status": text}, ...]}: nothing when it does not read as one,
// else whether some chain is "active" (compared exactly: any other status is not busy).
std::optional<bool> hasActiveChain(const nlohmann::json& result) {
  if (!result.is_object()) return std::nullopt;
  auto chains = result.find("chains");
  if (chains == result.end() || chains->is_null()) return false;
  if (!chains->is_array()) return std::nullopt;
  // The loop does not stop at an active chain, so a malformed entry after it still makes the whole
  // list unreadable.
  bool active = false;
  for (const auto& chain : *chains) {
    if (chain.is_null()) continue;
    if (!chain.is_object()) return std::nullopt;
    auto status = chain.find("status");
    if (status == chain.end() || status->is_null()) continue;
    if (!status->is_string()) return std::nullopt;
    if (status->get_ref<const std::string&>() == "active") active = true;
  }
  return active;
}

}  // namespace

Instant Instant::now() {
  return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

std::string utcSecondsText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = static_cast<std::time_t>(floorSeconds(t));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text, static_cast<size_t>(n));
}

bool agentBusy(bool hasError, std::string_view result) {
  if (hasError || result.empty()) return true;
  auto tree = json::parse(result);
  if (!tree || tree->is_null()) return true;
  std::optional<bool> active = hasActiveChain(*tree);
  return !active || *active;
}

IdleMonitor::IdleMonitor(const IdleTimings& timings)
    : fallbackInterval_(timings.fallbackInterval) {}

std::chrono::nanoseconds IdleMonitor::pollWait(const Config& config) const {
  return config.CheckInterval > std::chrono::nanoseconds::zero() ? config.CheckInterval
                                                                 : fallbackInterval_;
}

bool IdleMonitor::pollsBus(const Config& config) {
  return config.cloudConfigured();
}

std::optional<JsonObject> IdleMonitor::afterPoll(bool busy, const Instant& now,
                                                 std::chrono::nanoseconds threshold) {
  if (busy) {
    idleSince_.reset();
    notified_ = false;
    return std::nullopt;
  }
  // With polls every 30 seconds and a threshold of 60, idle polls at 0 and 30 return nothing and
  // the one at 60 brings the notice. A threshold of zero makes it due at the first idle poll.
  if (!idleSince_) idleSince_ = now;
  if (notified_) return std::nullopt;
  if (now.steady - idleSince_->steady < threshold) return std::nullopt;

  nlohmann::json data = {
      {"idle_since", utcSecondsText(idleSince_->wall)},
      {"threshold", std::chrono::duration_cast<std::chrono::seconds>(threshold).count()},
      {"ts", floorSeconds(now.wall)},
  };
  JsonObject message;
  message.set("kind", "event").set("topic", "instance.idle").set("data", std::move(data));
  return message;
}

void IdleMonitor::afterSend(const Status& sent, const Instant& now) {
  if (!sent) {
    // The flag stays unset and the start is kept, so the next notice of this idle period carries
    // the same "idle_since" with a new "ts".
    log::warn("failed to send instance.idle", {{"err", sent.error().text()}});
    return;
  }
  notified_ = true;
  const auto idleFor = idleSince_ ? now.steady - idleSince_->steady : std::chrono::nanoseconds{};
  log::info("instance.idle sent",
            {{"idle_seconds", std::chrono::duration_cast<std::chrono::seconds>(idleFor).count()}});
}

}  // namespace orvane
