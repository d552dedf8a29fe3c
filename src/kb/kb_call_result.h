// A tool call of the agent as values: the "tool.execute" request read, the tool result the
// agent gets back, and the RESPONSE that carries it. What the agent gets is always a JSON
// object: the cloud host's own object passes through untouched; the connector shapes only
// failures, results that are not objects, and downloads. Failures travel inside the result,
// never as a bus error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bus/envelope.h"
#include "common/error.h"

namespace orvane {

struct ExecutionRequest {
  std::string Name;                    // empty when missing or not text
  std::optional<nlohmann::json> Args;  // an object, or nothing when the call carries none
};

// Reads the request's params. Unreadable params, or members of the wrong type, leave the
// fields empty: the call then fails as an unknown tool rather than going unanswered.
ExecutionRequest parseExecutionRequest(const Envelope& request);

// {"error": text, "success": false}
nlohmann::json toolFailure(std::string_view error);

// {"data": value, "success": true}
nlohmann::json wrappedSuccess(nlohmann::json data);

// The tool result that a cloud-host "response" message stands for: its "result" object
// itself when "status" is "ok", any other "result" wrapped, else a failure carrying the
// "message" of its "error" object.
nlohmann::json toolResultFromResponse(const nlohmann::json& response);

nlohmann::json unknownToolFailure(std::string_view name);

// The tool result for a cloud call that failed on the link: "kb request timed out (30s)"
// when no answer came within the limit, "host ws not connected: <why>" when the request could
// not be sent.
nlohmann::json linkFailure(const Error& failure);

// A RESPONSE carrying `result` under the request's id. A result too large for one bus frame
// would leave the bus waiting for an answer that never comes, so it is replaced by a short
// failure that says so.
Envelope toolResponse(const std::string& requestId, const nlohmann::json& result);
Envelope toolResponse(const std::string& requestId, RawJson result);

}  // namespace orvane
