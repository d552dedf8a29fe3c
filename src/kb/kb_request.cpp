#include "kb/kb_request.h"

#include <algorithm>
#include <atomic>

#include "common/clock.h"

namespace orvane {

std::string nextKbRequestId() {
  static std::atomic<int64_t> last{0};
  int64_t previous = last.load();
  int64_t id = 0;
  do {
    id = std::max(unixNanos(), previous + 1);
  } while (!last.compare_exchange_weak(previous, id));
  return "kb-" + std::to_string(id);
}

nlohmann::json kbRequestMessage(const std::string& requestId, std::string_view method,
                                const std::optional<nlohmann::json>& args) {
  return {{"kind", "request"},
          {"request_id", requestId},
          {"method", method},
          {"params", args ? *args : nlohmann::json::object()}};
}

}  // namespace orvane
