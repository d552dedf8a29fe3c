#include "stream/llm_start_event.h"

#include <utility>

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

}  // namespace orvane
