#include "cloud/cloud_message.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json_text.h"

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

}  // namespace
}  // namespace orvane
