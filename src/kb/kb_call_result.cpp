#include "kb/kb_call_result.h"

#include <string>

#include "bus/frame.h"
#include "common/links/link_error.h"
#include "common/text/quoted_text.h"

namespace orvane {

ExecutionRequest parseExecutionRequest(const Envelope& request) {
  ExecutionRequest call;
  if (request.Params.empty()) return call;
  auto params = request.Params.parse();
  if (!params || !params->is_object()) return call;
  if (auto name = params->find("name"); name != params->end() && name->is_string()) {
    call.Name = name->get<std::string>();
  }
  if (auto args = params->find("args"); args != params->end() && args->is_object()) {
    call.Args = std::move(*args);
  }
  return call;
}

namespace {

// Null both for a non-object and for an absent key. The pointer is into `object` and lasts no
// longer than it does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string responseErrorText(const nlohmann::json& response) {
  const nlohmann::json* error = member(response, "error");
  if (error == nullptr || !error->is_object()) return "unknown error";
  const nlohmann::json* message = member(*error, "message");
  // An error object without a textual message gives an empty text, not "unknown error".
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
  // An "ok" without a result becomes {"data": null, "success": true}; a result of [1, 2] goes
  // under "data".
  if (result == nullptr) return wrappedSuccess(nullptr);
  if (result->is_object()) return *result;
  return wrappedSuccess(*result);
}

nlohmann::json unknownToolFailure(std::string_view name) {
  return toolFailure("unknown tool " + quoteText(name));
}

nlohmann::json linkFailure(const Error& failure) {
  // The call's limit is in the error's own text.
  if (isLinkError(failure, LinkErrc::callLimit)) return toolFailure(failure.text());
  return toolFailure("host ws not connected: " + failure.text());
}

Envelope toolResponse(const std::string& requestId, const nlohmann::json& result) {
  return toolResponse(requestId, RawJson::of(result));
}

Envelope toolResponse(const std::string& requestId, RawJson result) {
  Envelope response = newResponse(requestId, std::move(result));
  const size_t size = envelopeTextSize(response);
  if (size <= kMaxFrameSize) return response;
  return newResponse(
      requestId,
      toolFailure("tool result too large for the bus: " + std::to_string(size) + " bytes"));
}

}  // namespace orvane
