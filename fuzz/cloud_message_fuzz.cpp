// One inbound cloud-host message as the read loop sees it: the decision never crashes,
// agrees with the message's JSON value, and hands the relay a request whose fields are the
// message's own (method normalised, params written out by our rules and reading back the same,
// byte for byte what the tree of the params writes, whether or not a tree was built). Read
// again with every "base64" text left in the message, as a large message's files are, the
// decision is the same, and so are the bytes of the params and of the response written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud_message.h"
#include "common/json/json_members.h"
#include "common/json/json_text.h"
#include "common/json/lifted_json.h"
#include "common/text/space_text.h"
#include "fuzz_check.h"
#include "support/first_json_value.h"

namespace {

using orvane::CloudMessage;
using Json = nlohmann::json;

using orvane::json::textMember;

void checkRequest(const Json& message, const orvane::CloudRequest& request) {
  FUZZ_CHECK(request.reqID == textMember(message, "request_id"));
  FUZZ_CHECK(request.method == orvane::normalizeMethod(textMember(message, "method")));
  auto params = message.find("params");
  FUZZ_CHECK(request.params.empty() == (params == message.end()));
  if (params == message.end()) return;
  auto span = orvane::json::scanValue(request.params.text());
  FUZZ_CHECK(span);
  FUZZ_CHECK(span->end == request.params.text().size());
  FUZZ_CHECK(span->copiesAsIs());
  auto back = request.params.parse();
  FUZZ_CHECK(back);
  FUZZ_CHECK(*back == *params);
  FUZZ_CHECK(request.params.text() == orvane::json::dump(*params));
}

// Lifts every "base64" text of a byte or more.
constexpr orvane::json::LiftRule kLiftAll{"base64", 2};

void checkLifted(std::string_view text, const CloudMessage& whole) {
  auto lifted = orvane::readCloudMessage(std::string(text), kLiftAll);
  FUZZ_CHECK(lifted);
  FUZZ_CHECK(lifted->kind == whole.kind);
  FUZZ_CHECK(lifted->kindText == whole.kindText);
  FUZZ_CHECK(lifted->reqID == whole.reqID);
  FUZZ_CHECK(lifted->request.reqID == whole.request.reqID);
  FUZZ_CHECK(lifted->request.method == whole.request.method);
  FUZZ_CHECK(lifted->request.params.empty() == whole.request.params.empty());
  FUZZ_CHECK(lifted->request.params.text() == whole.request.params.text());
  FUZZ_CHECK(lifted->whole.dump() == orvane::json::dump(whole.whole.tree));
}

void checkMessage(std::string_view text) {
  auto decided = orvane::readCloudMessage(std::string(text));
  auto value = orvane::json::parseFirstValue(text);
  FUZZ_CHECK(decided.ok() == (value && (value->is_object() || value->is_null())));
  if (!decided) {
    FUZZ_CHECK(decided.error().text().starts_with("read host message: "));
    FUZZ_CHECK(!orvane::readCloudMessage(std::string(text), kLiftAll));
    return;
  }
  const Json message = value->is_null() ? Json::object() : *value;
  const std::string kind = textMember(message, "kind");
  FUZZ_CHECK(decided->kindText == kind);
  switch (decided->kind) {
    case CloudMessage::Kind::request:
      FUZZ_CHECK(kind == "request");
      checkRequest(message, decided->request);
      break;
    case CloudMessage::Kind::response:
      FUZZ_CHECK(kind == "response");
      FUZZ_CHECK(decided->reqID == textMember(message, "request_id"));
      FUZZ_CHECK(decided->whole.tree == message);
      break;
    case CloudMessage::Kind::ping:
      FUZZ_CHECK(kind == "ping");
      break;
    case CloudMessage::Kind::ignored:
      FUZZ_CHECK(kind != "request" && kind != "response" && kind != "ping");
      break;
  }
  checkLifted(text, *decided);
}

// The method as any text: what is left is a piece of it, trimmed as every text of a peer is
// (Unicode's white space included) before the prefix went.
void checkMethod(std::string_view method) {
  const std::string normal = orvane::normalizeMethod(method);
  FUZZ_CHECK(normal.size() <= method.size());
  FUZZ_CHECK(method.find(normal) != std::string_view::npos);
  const std::string_view trimmed = orvane::trimSpace(method);
  FUZZ_CHECK(trimmed.ends_with(normal));
  FUZZ_CHECK(normal == trimmed || "chains." + normal == trimmed);
  FUZZ_CHECK(!trimmed.starts_with("chains.") || "chains." + normal == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkMessage(input);
  checkMethod(input);
  return 0;
}
