// The params of the bus's "event.deliver" frames, read as the stream forwarding needs them:
// {"subscription_id", "event": {"type", "data"}}. Each reader answers with nothing when the
// params do not have its shape (a member of the wrong JSON type included), so that the next
// handler, and in the end the plain event path, gets the frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

inline constexpr std::string_view kStreamEventType = "brain.llm.stream";
inline constexpr std::string_view kStartEventType = "brain.llm.start";

// One delta of a model's output stream. Missing members read as the empty text or false;
// a JSON null reads as missing. The params' "subscription_id" must be a text but is not kept.
struct StreamChunk {
  std::string type;
  std::string chainId;
  std::string content;
  std::string reasoning;
  bool done = false;
  std::string finishReason;
};

// The params as a stream chunk, whatever the event's type; nothing when they do not decode.
std::optional<StreamChunk> decodeStreamChunk(std::string_view params);

// The "data" object of a start event read from {"event": {"type": text, "data": object}}, a
// null tree when the event has none; nothing when the params do not decode or the event is of
// another type.
std::optional<nlohmann::json> startEventData(std::string_view params);

}  // namespace orvane
