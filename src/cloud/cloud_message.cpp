#include "cloud/cloud_message.h"

#include "common/json_text.h"
#include "common/raw_json.h"

namespace orvane {
namespace {

// A member that is missing or not text reads as the empty text.
std::string textMember(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

CloudRequest requestOf(const nlohmann::json& message) {
  CloudRequest request;
  request.reqID = textMember(message, "request_id");
  request.method = normalizeMethod(textMember(message, "method"));
  if (auto it = message.find("params"); it != message.end()) request.params = RawJson::of(*it);
  return request;
}

}  // namespace

Result<CloudMessage> readCloudMessage(std::string_view text) {
  auto message = json::parseFirstValue(text);
  if (!message) return Error::wrap("read host message", message.error());
  if (message->is_null()) *message = nlohmann::json::object();  // routed as "kind" missing
  if (!message->is_object()) return Error("read host message: not a JSON object");

  CloudMessage out;
  out.kindText = textMember(*message, "kind");
  if (out.kindText == "request") {
    out.kind = CloudMessage::Kind::request;
    out.request = requestOf(*message);
  } else if (out.kindText == "response") {
    out.kind = CloudMessage::Kind::response;
    out.reqID = textMember(*message, "request_id");
    out.whole = std::move(*message);
  } else if (out.kindText == "ping") {
    out.kind = CloudMessage::Kind::ping;
  }
  return out;
}

std::string normalizeMethod(std::string_view method) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = method.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  method = method.substr(first, method.find_last_not_of(kSpace) - first + 1);
  constexpr std::string_view kPrefix = "chains.";
  if (method.substr(0, kPrefix.size()) == kPrefix) method.remove_prefix(kPrefix.size());
  return std::string(method);
}

}  // namespace orvane
