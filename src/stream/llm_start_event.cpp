#include "stream/llm_start_event.h"

#include <utility>

#include "common/log/logger.h"
#include "common/time/clock.h"
#include "stream/event_delivery.h"

namespace orvane {

std::optional<JsonObject> llmStartMessage(std::string_view params, int64_t now) {
  std::optional<nlohmann::json> data = startEventData(params);
  if (!data) return std::nullopt;
  JsonObject message;
  message.set("kind", "event")
      .set("topic", kStartEventType)
      .set("data", std::move(*data))
      .set("ts", now);
  return message;
}

boost::asio::awaitable<bool> forwardLLMStartEvent(CloudLink& cloud, const RawJson& params) {
  std::optional<JsonObject> message = llmStartMessage(params.text(), unixSeconds());
  if (!message) co_return false;
  // Queued before the stdio loop reads on, so it goes out ahead of the chain's first
  // stream frame, which waits for the next tick.
  const Status sent = co_await cloud.queue(*message);
  if (!sent) log::warn("failed to send brain.llm.start frame", {{"err", sent.error().text()}});
  co_return true;
}

}  // namespace orvane
