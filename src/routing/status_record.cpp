#include "routing/status_record.h"

#include <string>
#include <vector>

#include "cloud/cloud_connection.h"
#include "common/log/logger.h"
#include "common/time/clock.h"

namespace orvane {

void logStatus(const Bridge& bridge, std::chrono::steady_clock::time_point started) {
  const LinkStatus& link = bridge.cloud.status;
  const std::string since = localTimestampMillis(link.since);
  const bool up = link.state == LinkStatus::State::connected;
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  const auto cloudQueued = static_cast<int64_t>(
      bridge.cloud.connection() ? bridge.cloud.connection()->queuedBytes() : 0);

  std::vector<log::Attr> attrs = {{"link", stateName(link.state)}, {"since", since}};
  if (!link.url.empty()) attrs.push_back({"url", link.url});
  if (up) {
    attrs.push_back({"proxy", link.proxy.empty() ? std::string_view("none") : link.proxy});
    attrs.push_back({"address", link.address});
  } else {
    attrs.push_back({"failed_dials", static_cast<int64_t>(link.failedDials)});
  }
  if (!link.lastError.empty()) attrs.push_back({"last_error", link.lastError});
  attrs.insert(attrs.end(),
               {{"queued_to_bus", static_cast<int64_t>(bridge.bus.out.unwrittenBytes())},
                {"queued_to_cloud", cloudQueued},
                {"relayed_waiting", static_cast<int64_t>(bridge.relaysWaiting)},
                {"tool_calls_waiting", static_cast<int64_t>(bridge.cloud.callsWaiting())},
                {"chains_streaming", static_cast<int64_t>(bridge.streams.pendingChains())},
                {"uptime_seconds", static_cast<int64_t>(uptime)}});
  log::write(log::Level::info, "status", attrs);
}

}  // namespace orvane
