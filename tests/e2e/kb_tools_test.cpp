// The knowledge-base tools of the real connector binary, seen from the bus: their one
// registration after the hello, and tool calls answered while no cloud host is connected.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kb/kb_tools.h"
#include "support/connector_process.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json toolExecute(const std::string& id, std::optional<json> params) {
  json envelope = {{"jsonrpc", "2.0"}, {"id", id}, {"kind", "REQUEST"}, {"method", "tool.execute"}};
  if (params) envelope["params"] = *params;
  return envelope;
}

// A missing answer is recorded as a failure and returned as null, which equals none of the
// expected objects, so the test goes on to its remaining checks.
json resultFor(ConnectorProcess& proc, const std::string& id) {
  auto reply = proc.readFrameWhere([&](const Frame& f) { return f.id() == id; });
  if (!reply) {
    ADD_FAILURE() << "no answer to " << id << "\n" << proc.logText();
    return nullptr;
  }
  EXPECT_EQ(reply->kind(), "RESPONSE");
  EXPECT_FALSE(reply->json.contains("error"));
  return reply->json["result"];
}

TEST(KbTools, AreRegisteredOnceWhenTheBusAcceptsTheHello) {
  ConnectorProcess proc;
  auto hello = proc.answerHello();
  ASSERT_TRUE(hello) << proc.logText();
  auto registration = proc.readRequest("tool.register");
  ASSERT_TRUE(registration) << proc.logText();
  // Both sides are compared as parsed JSON, so the order of keys and the spacing play no part.
  EXPECT_EQ(registration->json["params"]["tools"], json::parse(encodeToolCatalogue(kbTools())));
  ASSERT_TRUE(proc.waitForRecord("kb tools registered")) << proc.logText();

  // A second RESPONSE to the hello registers nothing, and the bus's answers to the
  // registration, whatever they are, change nothing and log nothing.
  ASSERT_TRUE(proc.reply(*hello, json::object()));
  ASSERT_TRUE(proc.reply(*registration, {{"ok", true}}));
  ASSERT_TRUE(proc.replyError(*registration, "DENIED", "no"));
  // This call is a barrier. Its answer shows that the replies written before it were read, without
  // which the checks for absent records below could pass too early.
  ASSERT_TRUE(proc.writeFrame(toolExecute("alive", json{{"name", "nothing"}})));
  EXPECT_EQ(resultFor(proc, "alive"),
            (json{{"success", false}, {"error", R"(unknown tool "nothing")"}}));
  EXPECT_EQ(proc.logText().find(registration->id()), std::string::npos) << proc.logText();
  EXPECT_TRUE(proc.logRecords("kb tool.register failed").empty());
  EXPECT_FALSE(proc.readRequest("tool.register", 100ms));
  EXPECT_EQ(proc.logRecords("kb tools registered").size(), 1u);
}

TEST(KbTools, AnErrorToTheHelloRegistersNothing) {
  ConnectorProcess proc;
  auto hello = proc.readFrame();
  ASSERT_TRUE(hello) << proc.logText();
  ASSERT_TRUE(proc.replyError(*hello, "DENIED", "no"));
  EXPECT_FALSE(proc.readRequest("tool.register", 300ms));
}

TEST(KbTools, CallsAreAnsweredAtOnceWithoutACloudHost) {
  ConnectorProcess proc;
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(proc.writeFrame(
      toolExecute("1", json{{"name", "talvo_kb_search"}, {"args", {{"query", "q"}}}})));
  ASSERT_TRUE(proc.writeFrame(toolExecute("2", json{{"name", "talvo_kb_list_industries"}})));
  ASSERT_TRUE(proc.writeFrame(toolExecute("3", json{{"name", 5}})));
  ASSERT_TRUE(proc.writeFrame(toolExecute("4", json("talvo_kb_search"))));
  ASSERT_TRUE(proc.writeFrame(toolExecute("5", std::nullopt)));
  const json notConnected = {{"success", false},
                             {"error", "host ws not connected: ws not connected"}};
  EXPECT_EQ(resultFor(proc, "1"), notConnected);
  EXPECT_EQ(resultFor(proc, "2"), notConnected);
  // A name that is not a string, params that are not an object and absent params all end as an
  // empty tool name.
  const json unnamed = {{"success", false}, {"error", R"(unknown tool "")"}};
  EXPECT_EQ(resultFor(proc, "3"), unnamed);
  EXPECT_EQ(resultFor(proc, "4"), unnamed);
  EXPECT_EQ(resultFor(proc, "5"), unnamed);
}

}  // namespace
}  // namespace orvane::test
