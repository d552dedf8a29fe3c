#include "cloud/cloud_message.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json/json_text.h"

namespace orvane {
namespace {

std::string relayedParams(const std::string& message) {
  auto read = readCloudMessage(message);
  EXPECT_TRUE(read) << message;
  if (!read) return {};
  EXPECT_EQ(read->kind, CloudMessage::Kind::request) << message;
  return read->request.params.text();
}

// A request's params reach the bus as their tree writes them, whether the message already
// holds them in that form (and they pass as they are) or not.
TEST(CloudMessage, RequestParamsAreWrittenAsTheirTreeWritesThem) {
  struct Case {
    std::string params;
    std::string relayed;
  };
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})"},
      {R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"( { "a" : [ 1 , 2 ] } )", R"({"a":[1,2]})"},
      {R"({"n":1.50,"m":-0,"e":1E2})", R"({"e":100,"m":-0,"n":1.5})"},  // -0 is a float
      {R"({"t":"\u0041<\/>"})", R"({"t":"A\u003c/\u003e"})"},
      {R"({"t":"line\nnext"})", R"({"t":"line\nnext"})"},
      {"{\"t\":\"\xFF\"}", "{\"t\":\"\xEF\xBF\xBD\"}"},
      {R"([3,{"z":null,"y":true}])", R"([3,{"y":true,"z":null}])"},
      {R"("text")", R"("text")"},
      {R"(null)", R"(null)"},
  };
  for (const auto& c : cases) {
    const std::string message =
        R"({"kind":"request","request_id":"r1","method":"echo","params":)" + c.params + "}";
    EXPECT_EQ(relayedParams(message), c.relayed) << c.params;
  }
}

TEST(CloudMessage, RequestMembersReadAsInTheTree) {
  auto read = readCloudMessage(
      R"({"params":{"a":1},"request_id":7,"method":" chains.echo ","kind":"request",)"
      R"("params":{"b":2}} trailing)");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->kind, CloudMessage::Kind::request);
  EXPECT_EQ(read->request.reqID, "");  // not text
  EXPECT_EQ(read->request.method, "echo");
  EXPECT_EQ(read->request.params.text(), R"({"b":2})");  // the last of a key counts

  auto bare = readCloudMessage(R"({"kind":"request","request_id":"r\u0032"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->request.reqID, "r2");
  EXPECT_TRUE(bare->request.params.empty());

  // A number the tree cannot hold refuses the message wherever it stands, as it always has.
  EXPECT_FALSE(readCloudMessage(R"({"kind":"request","other":[2e72974]})"));
  EXPECT_FALSE(readCloudMessage(R"({"kind":"request","params":{"n":2e72974}})"));
  auto exponent = readCloudMessage(R"({"kind":"request","other":1e5,"params":{"a":1}})");
  ASSERT_TRUE(exponent);
  EXPECT_EQ(exponent->request.params.text(), R"({"a":1})");

  EXPECT_FALSE(readCloudMessage(R"({"kind":"request",)"));
  EXPECT_FALSE(readCloudMessage(R"([{"kind":"request"}])"));
}

// A message whose files' texts are long keeps them where they lie: the request's params and
// the response hold the message, and write out what its tree writes, byte for byte.
TEST(CloudMessage, LongBase64TextsStayInTheMessage) {
  const json::LiftRule rule{"base64", 8};
  const std::string route =
      R"({"kind":"request","request_id":"r","method":"perception.route","params":)"
      R"({"message":"m","attachments":[{"file_name":"a","base64":"aGVs\/bG8="}],"n":1.50}})";
  auto request = readCloudMessage(route, rule);
  ASSERT_TRUE(request) << request.error().text();
  ASSERT_NE(request->request.params.liftedForm(), nullptr);
  EXPECT_EQ(request->request.method, "perception.route");
  EXPECT_EQ(request->request.params.text(),
            R"({"attachments":[{"base64":"aGVs/bG8=","file_name":"a"}],"message":"m","n":1.5})");

  const std::string response =
      R"({"result":{"data":{"base64":"aGVsbG8gdGhlcmU=","size":3}},"kind":"response",)"
      R"("request_id":"kb-1","status":"ok"})";
  auto answer = readCloudMessage(response, rule);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->reqID, "kb-1");
  ASSERT_TRUE(answer->whole.lifted);
  EXPECT_TRUE(answer->whole.lifted->holds(answer->whole.tree["result"]["data"]["base64"]));
  EXPECT_EQ(answer->whole.dump(), json::dump(nlohmann::json::parse(response)));

  // Without such a text nothing is held, and the params pass as ever.
  auto plain = readCloudMessage(
      R"({"kind":"request","request_id":"r","method":"m","params":{"base64":"short"}})", rule);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->request.params.liftedForm(), nullptr);
  EXPECT_EQ(plain->request.params.text(), R"({"base64":"short"})");
}

}  // namespace
}  // namespace orvane
