// The start of a model call, passed on to the cloud host as a "brain.llm.start" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/json/json_object.h"
#include "common/json/raw_json.h"

namespace orvane {

// The message for the params of an "event.deliver" frame, stamped `now` (Unix seconds);
// nothing when the params do not hold a start event, so that the frame goes on as a plain
// bus event. The event's "data" goes out with its members sorted, or as null when absent.
std::optional<JsonObject> llmStartMessage(std::string_view params, int64_t now);

// Passes a start event on as "brain.llm.start"; true when the params held one, also when the
// send failed (WARN "failed to send brain.llm.start frame").
boost::asio::awaitable<bool> forwardLLMStartEvent(CloudLink& cloud, const RawJson& params);

}  // namespace orvane
