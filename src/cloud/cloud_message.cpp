#include "cloud/cloud_message.h"

#include <memory>
#include <optional>
#include <vector>

#include "common/json/dumped_form.h"
#include "common/json/json_members.h"
#include "common/json/json_text.h"
#include "common/json/raw_json.h"
#include "common/text/space_text.h"

namespace orvane {
namespace {

// The members of a request that the relay reads, as found by walking the message's text.
struct RequestMembers {
  std::string kind;
  std::string reqID;
  std::string method;
  std::optional<std::string_view> params;  // as written in the message
};

// A member's text, or the empty text when the value at `span` is not a string.
std::string textAt(std::string_view text, const json::ValueSpan& span) {
  if (text[span.begin] != '"') return {};
  size_t pos = span.begin;
  auto decoded = json::decodeString(text, pos);
  return decoded ? std::move(*decoded) : std::string();
}

// True when no number in `value` (a value that passed scanValue) is long or has an exponent.
// The tree cannot read a number beyond the range of a double and then refuses the whole
// message; a message holding such a number anywhere takes the tree's way, so that it fares
// the same.
bool numbersAreShort(std::string_view value) {
  constexpr size_t kMaxNumberLength = 18;
  bool inString = false;
  size_t number = 0;  // length of the number being read
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      if (++number > kMaxNumberLength) return false;
      continue;
    }
    if ((c == 'e' || c == 'E') && number > 0) return false;
    number = 0;
    if (c == '"') inString = true;
  }
  return true;
}

// Reads the members of the object at `span` (a value that passed scanValue). Where a key
// comes twice the last one counts, as in the tree.
std::optional<RequestMembers> requestMembers(std::string_view text, const json::ValueSpan& span) {
  RequestMembers members;
  json::MemberReader reader(text, span.begin);
  while (reader.next()) {
    auto value = reader.scan();
    if (!value) return std::nullopt;
    const std::string_view key = reader.key();
    const std::string_view valueText = text.substr(value->begin, value->end - value->begin);
    // The params' own check (dumped form) already refuses such numbers.
    if (key != "params" && !numbersAreShort(valueText)) return std::nullopt;
    if (key == "kind") {
      members.kind = textAt(text, *value);
    } else if (key == "request_id") {
      members.reqID = textAt(text, *value);
    } else if (key == "method") {
      members.method = textAt(text, *value);
    } else if (key == "params") {
      members.params = valueText;
    }
  }
  if (reader.error()) return std::nullopt;
  return members;
}

// A request read without a tree: its params pass on as written when they already are in
// the form the tree would write. Anything else takes the tree's way.
std::optional<CloudMessage> requestWithoutTree(std::string_view text, const json::ValueSpan& span) {
  if (text[span.begin] != '{') return std::nullopt;
  std::optional<RequestMembers> members = requestMembers(text, span);
  if (!members || members->kind != "request") return std::nullopt;
  if (members->params && !json::isInDumpedForm(*members->params)) return std::nullopt;
  CloudMessage out;
  out.kind = CloudMessage::Kind::request;
  out.kindText = std::move(members->kind);
  out.request.reqID = std::move(members->reqID);
  out.request.method = normalizeMethod(members->method);
  if (members->params) out.request.params = RawJson::fromDumpedForm(*members->params);
  return out;
}

// The params of a request read through its tree: its long texts, if any, stay in the message.
CloudRequest requestOf(json::LiftedValue message) {
  CloudRequest request;
  request.reqID = json::textMember(message.tree, "request_id");
  request.method = normalizeMethod(json::textMember(message.tree, "method"));
  auto it = message.tree.find("params");
  if (it == message.tree.end()) return request;
  if (message.lifted) {
    request.params = RawJson::lifted({std::move(*it), std::move(message.lifted)});
  } else {
    request.params = RawJson::of(*it);
  }
  return request;
}

}  // namespace

Result<CloudMessage> readCloudMessage(std::string text, const json::LiftRule& lift) {
  auto span = json::scanValue(text);
  if (!span) return Error::wrap("read host message", span.error());
  // Only a message longer than the rule's length can hold a text that stays in it.
  std::vector<json::ValueSpan> lifted;
  if (text.size() > lift.longerThan) lifted = json::stringsToLift(text, *span, lift);
  if (lifted.empty()) {
    if (auto request = requestWithoutTree(text, *span)) return std::move(*request);
  }
  // The message, held by what reads its texts where they lie.
  std::shared_ptr<const std::string> held;
  std::string_view view = text;
  if (!lifted.empty()) {
    held = std::make_shared<const std::string>(std::move(text));
    view = *held;
  }
  auto message = json::parseLifted(view, *span, held, std::move(lifted));
  if (!message) return Error::wrap("read host message", message.error());
  // A JSON null is routed as an object without "kind".
  if (message->tree.is_null()) message->tree = nlohmann::json::object();
  if (!message->tree.is_object()) return Error("read host message: not a JSON object");

  CloudMessage out;
  out.kindText = json::textMember(message->tree, "kind");
  if (out.kindText == "request") {
    out.kind = CloudMessage::Kind::request;
    out.request = requestOf(std::move(*message));
  } else if (out.kindText == "response") {
    out.kind = CloudMessage::Kind::response;
    out.reqID = json::textMember(message->tree, "request_id");
    out.whole = std::move(*message);
  } else if (out.kindText == "ping") {
    out.kind = CloudMessage::Kind::ping;
  }
  return out;
}

std::string normalizeMethod(std::string_view method) {
  method = trimSpace(method);
  constexpr std::string_view kPrefix = "chains.";
  if (method.substr(0, kPrefix.size()) == kPrefix) method.remove_prefix(kPrefix.size());
  return std::string(method);
}

}  // namespace orvane
