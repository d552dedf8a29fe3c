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
// The texts point into the params they were read from, or, for a text with escapes or bytes
// beyond ASCII, into the chunk's own copy: every delta of the model's output is read here,
// and most of them allocate nothing. So a chunk is read in place and never moved.
struct StreamChunk {
  StreamChunk() = default;
  StreamChunk(const StreamChunk&) = delete;
  StreamChunk& operator=(const StreamChunk&) = delete;

  std::string_view type;
  std::string_view chainId;
  std::string_view content;
  std::string_view reasoning;
  bool done = false;
  std::string_view finishReason;

  // The decoded texts, one for each of the five above.
  std::string decoded[5];
};

// Reads the params as a stream chunk into `chunk`, whatever the event's type; false when
// they do not decode. The chunk points into `params`, which must outlive it.
bool decodeStreamChunk(std::string_view params, StreamChunk& chunk);

// The "data" object of a start event read from {"event": {"type": text, "data": object}}, a
// null tree when the event has none; nothing when the params do not decode or the event is of
// another type.
std::optional<nlohmann::json> startEventData(std::string_view params);

}  // namespace orvane
