// What the agent gets back from a knowledge-base tool: always a JSON object. The cloud
// host's own object passes through untouched; the connector shapes only failures, results
// that are not objects, and downloads. Failures travel inside the result, never as a bus error.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orvane {

// {"error": text, "success": false}
nlohmann::json toolFailure(std::string_view error);

// {"data": value, "success": true}
nlohmann::json wrappedSuccess(nlohmann::json data);

// The tool result that a cloud-host "response" message stands for: its "result" object
// itself when "status" is "ok", any other "result" wrapped, else a failure carrying the
// "message" of its "error" object.
nlohmann::json toolResultFromResponse(const nlohmann::json& response);

nlohmann::json unknownToolFailure(std::string_view name);
nlohmann::json cloudNotConnectedFailure(const Error& sendError);
nlohmann::json kbTimedOutFailure();

}  // namespace orvane
