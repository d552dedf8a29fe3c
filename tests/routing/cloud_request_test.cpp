// Cloud-host requests relayed into the bus, and the bus's answers carried back.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/link_fixture.h"
#include "common/json/json_text.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CloudRelayTest : public CloudLinkTest {
 protected:
  void SetUp() override {
    timings().readDeadline = 5s;  // no redial in the middle of a test
    auto& fake = startCloudHost({.autoPong = true});
    configure(fake.url(), "relay-token");
    startCloudLoop();
    ASSERT_TRUE(fake.waitForConnection(1)) << logText();
    ASSERT_TRUE(pumpUntil([&] { return bridge_.cloud.connection() != nullptr; })) << logText();
  }

  // The "response" the host got for `requestId`, waiting for it.
  std::optional<FakeCloudHost::Message> responseFor(const std::string& requestId,
                                                    std::chrono::milliseconds limit = 2s) {
    return cloudHost().waitForMessage(
        [&](const FakeCloudHost::Message& m) {
          const auto v = m.json();
          return m.kind() == "response" && v.value("request_id", "\x01") == requestId;
        },
        limit);
  }

  // Answers the bus call `request` as the bus would.
  void answer(const Envelope& request, Envelope reply) {
    reply.JSONRPC = "2.0";
    reply.ID = request.ID;
    ASSERT_TRUE(bridge_.bus.pending.deliver(request.ID, std::move(reply)))
        << "nobody waits for " << request.ID;
  }
};

TEST_F(CloudRelayTest, RequestBecomesBusCallWithNormalisedMethodAndSortedParams) {
  ASSERT_TRUE(cloudHost().sendText(
      R"({"kind":"request","request_id":"r-1","method":" chains.send ","params":{"b":1,"a":2}})"));
  auto call = waitForBusRequest("send");
  ASSERT_TRUE(call) << "no bus call";
  EXPECT_EQ(call->JSONRPC, "2.0");
  EXPECT_THAT(call->ID, StartsWith("host-"));
  EXPECT_EQ(call->Params.text(), R"({"a":2,"b":1})");
}

struct ParamsCase {
  std::string name;
  std::string member;  // the "params" member as the host writes it, "" for none
  std::string onBus;   // the params text on the bus, "" for none
};

class CloudRelayParams : public CloudRelayTest, public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(CloudRelayParams, ReachTheBusReEncoded) {
  std::string text = R"({"kind":"request","request_id":"p","method":"chain.list")";
  if (!GetParam().member.empty()) text += R"(,"params":)" + GetParam().member;
  text += "}";
  ASSERT_TRUE(cloudHost().sendText(text));
  auto call = waitForBusRequest("chain.list");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Params.text(), GetParam().onBus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudRelayParams,
    ::testing::Values(ParamsCase{"Absent", "", ""}, ParamsCase{"Null", "null", "null"},
                      ParamsCase{"Nested", R"({"z":{"y":1,"x":[3,{"q":0,"p":1}]},"a":"<&>"})",
                                 R"({"a":"\u003c\u0026\u003e","z":{"x":[3,{"p":1,"q":0}],"y":1}})"},
                      ParamsCase{"NotAnObject", "[2,1]", "[2,1]"},
                      ParamsCase{"NumberAsFloat", "1.50", "1.5"},
                      // A reader on the bus that wants an integer takes each of these.
                      ParamsCase{"WholeFloatsAsIntegers",
                                 R"({"n":5.0,"neg":-3.0,"big":1e20,"exact":12345678901234567890})",
                                 R"({"big":100000000000000000000,"exact":12345678901234567890,)"
                                 R"("n":5,"neg":-3})"},
                      ParamsCase{"FloatsAtTheEdgesOfPlainDigits",
                                 R"([2.5,0.000001,1.5e-7,1e21,-1.5E-10])",
                                 R"([2.5,0.000001,1.5e-7,1e+21,-1.5e-10])"}),
    [](const auto& info) { return info.param.name; });

// A relayed request takes one of two roads to the bus: as the relay read it, or rewritten
// with its inline files saved ("perception.route"). Both write a zero as the float it is,
// sign included, and what they write is written the same when read again.
struct SignedZeroCase {
  std::string name;
  std::string number;  // as the cloud host writes it
  std::string onBus;   // the params on the bus, from either road
};

class CloudRelaySignedZeros : public CloudRelayTest,
                              public ::testing::WithParamInterface<SignedZeroCase> {};

TEST_P(CloudRelaySignedZeros, ReachTheBusAsTheSameBytesFromBothRoads) {
  const std::string params =
      R"({"z":)" + GetParam().number + R"(,"w":[)" + GetParam().number + "]}";
  for (const char* method : {"chains.send", "perception.route"}) {
    ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"z","method":")" +
                                     std::string(method) + R"(","params":)" + params + "}"));
  }
  auto sent = waitForBusRequest("send");
  auto routed = waitForBusRequest("perception.route");
  ASSERT_TRUE(sent && routed) << logText();
  EXPECT_EQ(sent->Params.text(), GetParam().onBus);
  EXPECT_EQ(routed->Params.text(), GetParam().onBus);
  auto again = sent->Params.parse();
  ASSERT_TRUE(again);
  EXPECT_EQ(orvane::json::dump(*again), GetParam().onBus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudRelaySignedZeros,
    ::testing::Values(SignedZeroCase{"MinusZero", "-0", R"({"w":[-0],"z":-0})"},
                      SignedZeroCase{"MinusZeroFraction", "-0.0", R"({"w":[-0],"z":-0})"},
                      SignedZeroCase{"MinusZeroExponent", "-0e0", R"({"w":[-0],"z":-0})"},
                      SignedZeroCase{"ZeroFraction", "0.0", R"({"w":[0],"z":0})"}),
    [](const auto& info) { return info.param.name; });

// White space around the method is trimmed as everywhere, Unicode's included, so the inline
// files of a "perception.route" still reach the bus as files. The base64 of the file leaves
// bits set before its padding, as some encoders do.
TEST_F(CloudRelayTest, RouteWithANoBreakSpaceAfterItsMethodKeepsItsInlineFiles) {
  const std::string name = "relay-nbsp-" + std::to_string(::getpid()) + ".txt";
  ASSERT_TRUE(cloudHost().sendText(
      R"({"kind":"request","request_id":"r-nbsp","method":"　perception.route ",)"
      R"("params":{"message":"hi","attachments":[{"base64":"QR==","file_name":")" +
      name + R"("}]}})"));
  auto call = waitForBusRequest("perception.route");
  ASSERT_TRUE(call) << logText();
  const std::string saved = "/tmp/uploads/" + name;
  EXPECT_EQ(call->Params.text(),
            R"({"message":{"content":{"parts":[{"format":"plain","text":"hi","type":"text"},)"
            R"({"file_name":")" +
                name + R"(","file_path":")" + saved + R"(","size":1,"type":"file"}]}}})");
  std::ifstream file(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "A");
  std::remove(saved.c_str());
}

// How each kind of bus reply comes back to the host, byte for byte.
struct ReplyCase {
  std::string name;
  std::string replyKind;
  std::string result;  // raw result, "" for none
  std::optional<EnvelopeError> error;
  std::string wire;  // the "response" as the host must receive it, without its line feed
};

class CloudRelayReplies : public CloudRelayTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CloudRelayReplies, BecomeResponses) {
  const auto& param = GetParam();
  ASSERT_TRUE(cloudHost().sendText(
      R"({"kind":"request","request_id":"r-7","method":"chains.send","params":{}})"));
  auto call = waitForBusRequest("send");
  ASSERT_TRUE(call);

  Envelope reply;
  reply.Kind = param.replyKind;
  if (!param.result.empty()) reply.Result = *RawJson::fromText(param.result);
  reply.Error = param.error;
  answer(*call, reply);

  auto response = responseFor("r-7");
  ASSERT_TRUE(response) << logText();
  EXPECT_EQ(response->text, param.wire + "\n");
  EXPECT_FALSE(bridge_.bus.pending.contains(call->ID));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudRelayReplies,
    ::testing::Values(
        ReplyCase{"Result", "RESPONSE", R"({"sent":true,"id":"m-1"})", std::nullopt,
                  R"({"kind":"response","request_id":"r-7","result":{"sent":true,"id":"m-1"},)"
                  R"("status":"ok"})"},
        ReplyCase{"Error", "ERROR", "", EnvelopeError{"E_DENIED", "not allowed", true},
                  R"({"error":{"code":"E_DENIED","message":"not allowed","retryable":true},)"
                  R"("kind":"response","request_id":"r-7","status":"error"})"},
        ReplyCase{"NoResult", "RESPONSE", "", std::nullopt,
                  R"({"kind":"response","request_id":"r-7","result":null,"status":"ok"})"},
        ReplyCase{"ResponseCarryingError", "RESPONSE", R"({"ignored":1})",
                  EnvelopeError{"E_X", "bad", false},
                  R"({"error":{"code":"E_X","message":"bad","retryable":false},)"
                  R"("kind":"response","request_id":"r-7","status":"error"})"},
        ReplyCase{"ErrorKindWithoutError", "ERROR", "", std::nullopt,
                  R"({"kind":"response","request_id":"r-7","result":null,"status":"ok"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CloudRelayTest, RequestWithoutIdIsAnsweredWithEmptyId) {
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","method":"status.get"})"));
  auto call = waitForBusRequest("status.get");
  ASSERT_TRUE(call);
  answer(*call, newResponse("", nlohmann::json{{"up", true}}));
  auto response = responseFor("");
  ASSERT_TRUE(response) << logText();
  EXPECT_EQ(response->json()["result"], (nlohmann::json{{"up", true}}));
}

TEST_F(CloudRelayTest, UnansweredCallTimesOutIntoErrorResponse) {
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"slow","method":"x.y"})"));
  auto call = waitForBusRequest("x.y");
  ASSERT_TRUE(call);
  const auto asked = std::chrono::steady_clock::now();
  auto response = responseFor("slow", 3s);
  ASSERT_TRUE(response);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms);
  EXPECT_EQ(response->text,
            R"({"error":{"code":"BUS_TIMEOUT","message":"pluginbus call timed out",)"
            R"("retryable":false},"kind":"response","request_id":"slow","status":"error"})"
            "\n");
  EXPECT_FALSE(bridge_.bus.pending.contains(call->ID));
}

TEST_F(CloudRelayTest, ResponsesGoOutInTheOrderTheBusAnswers) {
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"first","method":"a.one"})"));
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"second","method":"a.two"})"));
  auto one = waitForBusRequest("a.one");
  auto two = waitForBusRequest("a.two");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->ID, two->ID);

  answer(*two, newResponse("", nlohmann::json{{"n", 2}}));
  ASSERT_TRUE(responseFor("second"));
  answer(*one, newResponse("", nlohmann::json{{"n", 1}}));
  ASSERT_TRUE(responseFor("first"));

  const auto responses = cloudHost().messagesWhere(FakeCloudHost::kindIs("response"));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].json()["request_id"], "second");
  EXPECT_EQ(responses[1].json()["request_id"], "first");
}

TEST_F(CloudRelayTest, AnswerThatCannotBeSentIsLoggedWithItsRequest) {
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"lost","method":"a.b"})"));
  auto call = waitForBusRequest("a.b");
  ASSERT_TRUE(call);
  // Whether the answer finds the closed connection or none yet, it is not sent.
  bridge_.cloud.connection()->close(Error("test closes the link"));
  answer(*call, newResponse("", nlohmann::json{{"ok", 1}}));
  ASSERT_TRUE(pumpUntil([&] { return !logRecords("failed to send ws response").empty(); }))
      << logText();
  const std::string record = logRecords("failed to send ws response").front();
  EXPECT_THAT(record, HasSubstr("req=lost"));
  EXPECT_THAT(record, HasSubstr("level=WARN"));
}

TEST_F(CloudRelayTest, AnswerAfterReconnectGoesOverTheNewConnection) {
  ASSERT_TRUE(cloudHost().sendText(R"({"kind":"request","request_id":"late","method":"a.b"})"));
  auto call = waitForBusRequest("a.b");
  ASSERT_TRUE(call);
  const auto first = bridge_.cloud.connection();
  ASSERT_TRUE(cloudHost().drop());
  ASSERT_TRUE(cloudHost().waitForConnection(2)) << logText();
  // The host sees the new connection before the connector has installed it.
  ASSERT_TRUE(
      pumpUntil([&] { return bridge_.cloud.connection() && bridge_.cloud.connection() != first; }));
  answer(*call, newResponse("", nlohmann::json{{"ok", 1}}));
  auto response = responseFor("late");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->connection, 2u);
}

}  // namespace
}  // namespace orvane::test
