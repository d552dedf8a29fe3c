/*
 * Shapes tool answers as JSON objects. toolResultFromResponse probes the message through member,
 * which accepts any JSON type, so a malformed response becomes a failure instead of an exception;
 * the fixed-text failures share toolFailure.
 */
#include "kb/tool_result.h"

#include <string>

#include "kb/quoted_text.h"

namespace orvane {
namespace {

// Null for a non-object as well as for a missing key. The pointer is valid only while `object`
// lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string responseErrorText(const nlohmann::json& response) {
  const nlohmann::json* error = member(response, "error");
  if (error == nullptr || !error->is_object()) return "unknown error";
  const nlohmann::json* message = member(*error, "message");
  // An error object without a string "message" gives an empty text, not "unknown error".
  return message != nullptr && message->is_string() ? message->get<std::string>() : "";
}

}  // namespace

nlohmann::json toolFailure(std::string_view error) {
  return {{"success", false}, {"error", error}};
}

nlohmann::json wrappedSuccess(nlohmann::json data) {
  return {{"success", true}, {"data", std::move(data)}};
}

nlohmann::json toolResultFromResponse(const nlohmann::json& response) {
  const nlohmann::json* status = member(response, "status");
  if (status == nullptr || !status->is_string() || *status != "ok") {
    return toolFailure(responseErrorText(response));
  }
  const nlohmann::json* result = member(response, "result");
  // An "ok" without a "result" still succeeds, with null as its "data".
  if (result == nullptr) return wrappedSuccess(nullptr);
  if (result->is_object()) return *result;
  return wrappedSuccess(*result);
}

nlohmann::json unknownToolFailure(std::string_view name) {
  return toolFailure("unknown tool " + quoteText(name));
}

nlohmann::json cloudNotConnectedFailure(const Error& sendError) {
  return toolFailure("host ws not connected: " + sendError.text());
}

nlohmann::json kbTimedOutFailure() {
  return toolFailure("kb request timed out (30s)");
}

}  // namespace orvane
