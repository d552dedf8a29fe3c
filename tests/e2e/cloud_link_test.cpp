// The cloud link of the real connector binary, between a fake cloud host and the bus played
// by the test: when it dials, the relay of requests in both directions, bus events passed on,
// and redialling. Timings are the product's own (redial pause 500 ms, config poll 5 s).
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays both neighbours of one connector process: the fake host takes its WebSocket link, while
// the test reads and answers its bus frames by hand. Each test calls start() or startConnected()
// first, since proc_ is empty until then. The order of steps carries the meaning: a dial is
// expected only after the hello is answered, and relaying is tried only after "register" has
// arrived. The tests then compare what went in at one end with what came out at the other.
constexpr char kLinkToken[] = "e2e-token-5d1c";

class CloudLink : public ::testing::Test {
 protected:
  // A connector that knows the fake host from its environment (or not, if `configured` is
  // false), not yet greeted.
  ConnectorProcess& start(bool configured = true) {
    ConnectorProcess::Options options;
    if (configured) {
      options.env = {{"CONNECTOR_HOST_WS_URL", cloudHost_.url()},
                     {"CONNECTOR_HOST_TOKEN", kLinkToken}};
    }
    proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    return *proc_;
  }

  // Started, greeted and connected. The host's side of the upgrade ends before the
  // connector's, so "register" is what shows that the connector can send.
  ConnectorProcess& startConnected() {
    auto& proc = start();
    EXPECT_TRUE(proc.answerHello()) << proc.logText();
    EXPECT_TRUE(cloudHost_.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
    return proc;
  }

  std::optional<FakeCloudHost::Message> responseFor(const std::string& id) {
    return cloudHost_.waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.json().value("request_id", "") == id;
    });
  }

  FakeCloudHost cloudHost_{{.autoPong = true}};
  std::unique_ptr<ConnectorProcess> proc_;
};

TEST_F(CloudLink, DialsOnceTheHelloIsAnswered) {
  auto& proc = start();
  auto hello = proc.readFrameWhere([](const Frame& f) { return f.id() == "hello-0"; });
  ASSERT_TRUE(hello) << proc.logText();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cloudHost_.tcpAccepts(), 0u) << "dialled before the bus accepted the hello";

  ASSERT_TRUE(proc.reply(*hello, json{{"caps_granted", json::array()}}));
  ASSERT_TRUE(cloudHost_.waitForConnection(1)) << proc.logText();
  EXPECT_EQ(cloudHost_.handshakes()[0].header("X-Host-Token"), kLinkToken);
  EXPECT_EQ(cloudHost_.handshakes()[0].target, "/ws");
  auto reg = cloudHost_.waitForMessage(FakeCloudHost::kindIs("register"));
  ASSERT_TRUE(reg) << proc.logText();
  EXPECT_EQ(reg->json()["token"], kLinkToken);
  EXPECT_EQ(reg->json()["plugin"], "orvane-cloud-connector");
  EXPECT_TRUE(proc.waitForLog("host ws connected"));
  EXPECT_THAT(proc.logText(), ::testing::Not(::testing::HasSubstr(kLinkToken)));
}

TEST_F(CloudLink, DialsWithinAPollOfAConfigUpdate) {
  auto& proc = start(/*configured=*/false);
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cloudHost_.tcpAccepts(), 0u);

  const auto updated = std::chrono::steady_clock::now();
  ASSERT_TRUE(proc.writeFrame(
      {{"jsonrpc", "2.0"},
       {"id", "cfg-1"},
       {"kind", "REQUEST"},
       {"method", "plugin.config.update"},
       {"params", {{"host_ws_url", cloudHost_.url()}, {"host_token", kLinkToken}}}}));
  ASSERT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "cfg-1"; }));
  ASSERT_TRUE(cloudHost_.waitForConnection(1, 15s)) << proc.logText();
  // One poll; the slack is for a sanitizer build on a loaded machine.
  EXPECT_LE(std::chrono::steady_clock::now() - updated, 12s);
  EXPECT_EQ(cloudHost_.handshakes()[0].header("X-Host-Token"), kLinkToken);
  EXPECT_TRUE(proc.logRecords("host ws disconnected, reconnecting immediately").empty());
}

TEST_F(CloudLink, RelaysARequestAndItsAnswer) {
  auto& proc = startConnected();
  ASSERT_TRUE(cloudHost_.sendText(
      R"({"kind":"request","request_id":"r-1","method":" chains.send ","params":{"b":1,"a":2}})"));
  auto call = proc.readRequest("send");
  ASSERT_TRUE(call) << proc.logText();
  EXPECT_EQ(call->json["params"].dump(), R"({"a":2,"b":1})");
  EXPECT_THAT(call->id(), ::testing::StartsWith("host-"));
  ASSERT_TRUE(proc.reply(*call, json{{"message_id", "m-9"}}));

  auto response = responseFor("r-1");
  ASSERT_TRUE(response) << proc.logText();
  EXPECT_EQ(response->text,
            R"({"kind":"response","request_id":"r-1","result":{"message_id":"m-9"},)"
            R"("status":"ok"})"
            "\n");
}

// The bus reads the params as text: a negative zero must keep its sign there, whichever road
// the request takes (inline files saved first or not).
TEST_F(CloudLink, WritesNegativeZeroAlikeOnBothRoads) {
  auto& proc = startConnected();
  for (const char* method : {"chains.send", "perception.route"}) {
    ASSERT_TRUE(cloudHost_.sendText(R"({"kind":"request","request_id":"z","method":")" +
                                    std::string(method) + R"(","params":{"z":-0.0,"w":-0}})"));
  }
  for (const char* method : {"send", "perception.route"}) {
    auto call = proc.readRequest(method);
    ASSERT_TRUE(call) << proc.logText();
    EXPECT_THAT(call->text, ::testing::HasSubstr(R"("params":{"w":-0,"z":-0})")) << method;
  }
}

TEST_F(CloudLink, AnswersInTheOrderTheBusAnswered) {
  auto& proc = startConnected();
  ASSERT_TRUE(cloudHost_.sendText(R"({"kind":"request","request_id":"first","method":"a.one"})"));
  ASSERT_TRUE(cloudHost_.sendText(R"({"kind":"request","request_id":"second","method":"a.two"})"));
  auto one = proc.readRequest("a.one");
  auto two = proc.readRequest("a.two");
  ASSERT_TRUE(one && two) << proc.logText();

  ASSERT_TRUE(proc.replyError(*two, "E_TWO", "second failed"));
  ASSERT_TRUE(responseFor("second"));
  ASSERT_TRUE(proc.reply(*one, json{{"n", 1}}));
  ASSERT_TRUE(responseFor("first"));

  const auto responses = cloudHost_.messagesWhere(FakeCloudHost::kindIs("response"));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].json()["request_id"], "second");
  EXPECT_EQ(responses[0].json()["status"], "error");
  EXPECT_EQ(responses[0].json()["error"]["code"], "E_TWO");
  EXPECT_EQ(responses[1].json()["request_id"], "first");
  EXPECT_EQ(responses[1].json()["status"], "ok");
}

TEST_F(CloudLink, PassesBusEventsOnAsTheyCame) {
  auto& proc = startConnected();
  ASSERT_TRUE(
      proc.writeFrameText(R"({"jsonrpc":"2.0","kind":"EVENT","method":"agent.status",)"
                          R"("params":{"z":1,"a":{"y":2.50,"b":[3,{"d":1,"c":0}]},"m":"<&>"}})"));
  ASSERT_TRUE(proc.writeFrameText(R"({"jsonrpc":"2.0","kind":"EVENT","method":"agent.idle"})"));

  auto withParams = cloudHost_.waitForMessage([](const FakeCloudHost::Message& m) {
    return m.kind() == "event" && m.json().value("method", "") == "agent.status";
  });
  ASSERT_TRUE(withParams) << proc.logText();
  // Member order and number texts are kept; the three characters are escaped.
  const std::regex wire(R"re(\{"kind":"event","method":"agent\.status",)re"
                        R"re("params":\{"z":1,"a":\{"y":2\.50,"b":\[3,\{"d":1,"c":0\}\]\},)re"
                        R"re("m":"\\u003c\\u0026\\u003e"\},"ts":(\d+)\}\n)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(withParams->text, match, wire)) << withParams->text;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(std::stoll(match[1]), now, 5);

  auto without = cloudHost_.waitForMessage([](const FakeCloudHost::Message& m) {
    return m.kind() == "event" && m.json().value("method", "") == "agent.idle";
  });
  ASSERT_TRUE(without) << proc.logText();
  EXPECT_TRUE(without->json().contains("params"));
  EXPECT_TRUE(without->json()["params"].is_null()) << without->text;
}

TEST_F(CloudLink, RedialsAfterTheCloudHostCloses) {
  auto& proc = startConnected();
  // Each connection is greeted anew.
  const auto registered = [&](size_t connection) {
    return cloudHost_.waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.connection == connection && m.kind() == "register";
    });
  };
  ASSERT_TRUE(registered(1)) << proc.logText();
  ASSERT_TRUE(cloudHost_.close());
  ASSERT_TRUE(cloudHost_.waitForConnection(2, 3s)) << proc.logText();
  ASSERT_TRUE(registered(2)) << proc.logText();
  ASSERT_TRUE(cloudHost_.drop());
  ASSERT_TRUE(cloudHost_.waitForConnection(3, 3s)) << proc.logText();
  ASSERT_TRUE(registered(3)) << proc.logText();

  const auto connections = cloudHost_.connections();
  EXPECT_GE(connections[1].opened - *connections[0].ended, 400ms);
  EXPECT_GE(connections[2].opened - *connections[1].ended, 400ms);
  EXPECT_EQ(proc.logRecords("host ws disconnected, reconnecting immediately").size(), 2u)
      << proc.logText();
}

}  // namespace
}  // namespace orvane::test
