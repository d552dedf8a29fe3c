// The tool call that the bus asks for in a "tool.execute" request.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/envelope.h"

namespace orvane {

struct ExecutionRequest {
  std::string Name;                    // empty when missing or not text
  std::optional<nlohmann::json> Args;  // an object, or nothing when the call carries none
};

// Reads the request's params. Unreadable params, or members of the wrong type, leave the
// fields empty: the call then fails as an unknown tool rather than going unanswered.
ExecutionRequest parseExecutionRequest(const Envelope& request);

}  // namespace orvane
