#include "kb/kb_call_result.h"

#include <gtest/gtest.h>

#include "bus/frame.h"
#include "common/links/id_source.h"
#include "common/links/link_error.h"
#include "support/frame_io.h"

namespace orvane {
namespace {

using nlohmann::json;

json failure(const std::string& error) {
  return {{"success", false}, {"error", error}};
}

// The type of result decides: an object is returned as it is, while a list, a text or null is put
// under data beside success true.
TEST(ToolResultFromResponse, OkPassesAnObjectThroughAndWrapsAnythingElse) {
  const json object = {{"items", {1, 2}}, {"total", 2}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", object}}), object);
  // Status ok only means that the host answered. A failure inside the result is an object like any
  // other and must not be wrapped into a success.
  const json failedByCloud = {{"success", false}, {"error", "quota"}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", failedByCloud}}), failedByCloud);

  const json list = {{{"id", 1}}, {{"id", 2}}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", list}}),
            (json{{"success", true}, {"data", list}}));
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", "text"}}),
            (json{{"success", true}, {"data", "text"}}));
  // A missing result and a null one give the same outcome, with the data key present and null.
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}}),
            (json{{"success", true}, {"data", nullptr}}));
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", nullptr}}),
            (json{{"success", true}, {"data", nullptr}}));
}

TEST(ToolResultFromResponse, AnythingButOkIsAFailure) {
  struct Case {
    json response;
    std::string error;
  };
  // An error object without a text message gives an empty error, while an error that is missing or
  // no object gives "unknown error". The status has to be exactly the text "ok": with "OK", true
  // or no status the result is ignored, even when it holds an object.
  const std::vector<Case> cases = {
      {{{"status", "error"}, {"error", {{"message", "x"}, {"code", 3}}}}, "x"},
      {{{"status", "error"}, {"error", {{"code", 3}}}}, ""},
      {{{"status", "error"}, {"error", {{"message", 7}}}}, ""},
      {{{"status", "error"}}, "unknown error"},
      {{{"status", "error"}, {"error", "plain text"}}, "unknown error"},
      {{{"status", "OK"}, {"result", {{"a", 1}}}}, "unknown error"},
      {{{"status", true}, {"result", {{"a", 1}}}}, "unknown error"},
      {{{"result", {{"a", 1}}}}, "unknown error"},
      {json::object(), "unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolResultFromResponse(c.response), failure(c.error)) << c.response;
  }
}

TEST(ToolResultFailures, TextsAsTheAgentSeesThem) {
  EXPECT_EQ(unknownToolFailure("foo"), failure("unknown tool \"foo\""));
  EXPECT_EQ(unknownToolFailure(""), failure("unknown tool \"\""));
  EXPECT_EQ(linkFailure(notConnectedError()), failure("host ws not connected: ws not connected"));
  EXPECT_EQ(linkFailure(connectionClosedError(readLimitError())),
            failure("host ws not connected: ws connection closed: read deadline exceeded"));
  // The limit is in the text, as it was set.
  EXPECT_EQ(linkFailure(cloudCallLimitError(std::chrono::seconds(30))).dump(),
            R"x({"error":"kb request timed out (30s)","success":false})x");
  EXPECT_EQ(linkFailure(cloudCallLimitError(std::chrono::seconds(5))),
            failure("kb request timed out (5s)"));
}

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

  call = parseExecutionRequest(toolExecute(R"({"name":7,"args":[1]})"));
  EXPECT_EQ(call.Name, "");
  EXPECT_FALSE(call.Args);

  // None of these may throw: a request with unusable parameters comes out as an empty name and no
  // args.
  for (const char* params : {"", "null", "[1,2]", "\"talvo_kb_search\"", R"({"args":null})"}) {
    call = parseExecutionRequest(toolExecute(params));
    EXPECT_EQ(call.Name, "") << params;
    EXPECT_FALSE(call.Args) << params;
  }
}

TEST(IdSource, KbIdsAreKbAndDigitsAndNeverRepeat) {
  IdSource ids;
  std::set<std::string> seen;
  // One source makes all the ids, since uniqueness is checked within a single IdSource.
  for (int i = 0; i < 10000; ++i) {
    const std::string id = ids.next("kb-");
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
  // The id "r1" and the key "d" are the same in each envelope here, so only the length of the text
  // changes the frame size.
  const size_t room = kMaxFrameSize - frameWithEmpty.size();

  const json fits = {{"d", std::string(room, 'a')}};
  EXPECT_EQ(toolResponse("r1", fits).Result, RawJson::of(fits));

  const json tooLarge = {{"d", std::string(room + 1, 'a')}};
  const Envelope response = toolResponse("r1", tooLarge);
  EXPECT_EQ(response.ID, "r1");
  EXPECT_EQ(response.Kind, "RESPONSE");
  // The count in the text is 2^24 + 1, for a frame one byte over the limit.
  EXPECT_EQ(response.Result.text(),
            R"({"error":"tool result too large for the bus: 16777217 bytes","success":false})");
}

}  // namespace
}  // namespace orvane
