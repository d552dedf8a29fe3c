// The pieces of a tool call that need no connection: reading the bus's request, the
// request to the cloud host, and the bus's answer.
#include <set>

#include <gtest/gtest.h>

#include "bus/frame.h"
#include "common/id_source.h"
#include "kb/execution_request.h"
#include "kb/kb_request.h"
#include "kb/tool_response.h"

namespace orvane {
namespace {

using nlohmann::json;

// An empty text leaves Params unset, as in a request without parameters. Other text has to be
// valid JSON, since value() is taken without a check.
Envelope toolExecute(std::string_view params) {
  Envelope request;
  request.Kind = "REQUEST";
  request.ID = "r1";
  request.Method = "tool.execute";
  if (!params.empty()) request.Params = RawJson::fromText(params).value();
  return request;
}

TEST(ParseExecutionRequest, ReadsNameAndArgsAndLeavesWrongTypesEmpty) {
  auto call = parseExecutionRequest(toolExecute(R"({"name":"talvo_kb_search","args":{"q":1}})"));
  EXPECT_EQ(call.Name, "talvo_kb_search");
  EXPECT_EQ(call.Args, (json{{"q", 1}}));

  call = parseExecutionRequest(toolExecute(R"({"name":"talvo_kb_search"})"));
  EXPECT_EQ(call.Name, "talvo_kb_search");
  EXPECT_FALSE(call.Args);

  // A number as name and an array as args read just as if they were missing.
  call = parseExecutionRequest(toolExecute(R"({"name":7,"args":[1]})"));
  EXPECT_EQ(call.Name, "");
  EXPECT_FALSE(call.Args);

  // The empty text gives a request without Params, the next three are valid JSON but no object,
  // and the last is an object without a name whose args are null.
  for (const char* params : {"", "null", "[1,2]", "\"talvo_kb_search\"", R"({"args":null})"}) {
    call = parseExecutionRequest(toolExecute(params));
    EXPECT_EQ(call.Name, "") << params;
    EXPECT_FALSE(call.Args) << params;
  }
}

TEST(KbRequestMessage, CarriesTheArgumentsAsTheyCameOrAnEmptyObject) {
  EXPECT_EQ(kbRequestMessage("kb-1", "kb.search", std::nullopt),
            (json{{"kind", "request"},
                  {"request_id", "kb-1"},
                  {"method", "kb.search"},
                  {"params", json::object()}}));
  // The extra braces make folders an array holding one object, so nested values are compared too.
  const json args = {{"query", "废水"}, {"top_k", 5}, {"folders", {{{"id", 3}}}}};
  EXPECT_EQ(kbRequestMessage("kb-2", "kb.search", args)["params"], args);
}

TEST(IdSource, KbIdsAreKbAndDigitsAndNeverRepeat) {
  IdSource ids;
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = ids.next("kb-");
    // rfind with position 0 matches at the start only; the digit check then begins at 3, behind
    // the prefix.
    ASSERT_EQ(id.rfind("kb-", 0), 0u);
    ASSERT_EQ(id.find_first_not_of("0123456789", 3), std::string::npos) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(ToolResponse, AnswersWithTheResultUnderTheRequestId) {
  const Envelope response = toolResponse("r1", {{"success", true}, {"data", "<x>"}});
  EXPECT_EQ(
      encodeEnvelope(response),
      R"({"jsonrpc":"2.0","id":"r1","kind":"RESPONSE","result":{"data":"\u003cx\u003e","success":true}})");
}

TEST(ToolResponse, AResultTooLargeForAFrameBecomesAShortFailure) {
  // Just under and just over the frame limit, counting the envelope around the result.
  const std::string frameWithEmpty = encodeEnvelope(toolResponse("r1", {{"d", ""}}));
  // An 'a' takes one byte in JSON, so this many letters fill the frame to exactly kMaxFrameSize,
  // which still passes.
  const size_t room = kMaxFrameSize - frameWithEmpty.size();

  const json fits = {{"d", std::string(room, 'a')}};
  EXPECT_EQ(toolResponse("r1", fits).Result, RawJson::of(fits));

  // One letter more makes a frame of kMaxFrameSize + 1 bytes. The short failure keeps the request
  // id, so the caller can still match it to its call.
  const json tooLarge = {{"d", std::string(room + 1, 'a')}};
  const Envelope response = toolResponse("r1", tooLarge);
  EXPECT_EQ(response.ID, "r1");
  EXPECT_EQ(response.Kind, "RESPONSE");
  EXPECT_EQ(response.Result.text(),
            R"({"error":"tool result too large for the bus: 16777217 bytes","success":false})");
}

}  // namespace
}  // namespace orvane
