// The model's output through the real connector binary: the bus plays the agent host,
// delivering stream deltas of several chains interleaved, a start event and other events; a
// fake cloud host records what arrives. Timings are the product's own (50 ms ticks, the first
// subscription 2 s after start).
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The type and data sit inside params.event, while the outer method is event.deliver for every
// type. The tests look for that method at the host to tell untouched events from rewritten ones.
json deliver(const std::string& type, const json& data) {
  return {{"jsonrpc", "2.0"},
          {"kind", "EVENT"},
          {"method", "event.deliver"},
          {"params", {{"subscription_id", "sub-1"}, {"event", {{"type", type}, {"data", data}}}}}};
}

class StreamEndToEnd : public ::testing::Test {
 protected:
  ConnectorProcess& startConnected() {
    started_ = std::chrono::steady_clock::now();
    proc_ = std::make_unique<ConnectorProcess>(
        ConnectorProcess::Options{.env = {{"CONNECTOR_HOST_WS_URL", cloudHost_.url()},
                                          {"CONNECTOR_HOST_TOKEN", "e2e-stream-token"}}});
    EXPECT_TRUE(proc_->answerHello()) << proc_->logText();
    EXPECT_TRUE(cloudHost_.waitForMessage(FakeCloudHost::kindIs("register"))) << proc_->logText();
    return *proc_;
  }

  std::chrono::steady_clock::time_point started_;
  FakeCloudHost cloudHost_{{.autoPong = true}};
  // Declared after host_ and so destroyed before it: the connector object goes while the server it
  // talks to still exists.
  std::unique_ptr<ConnectorProcess> proc_;
};

TEST_F(StreamEndToEnd, DeltasOfInterleavedChainsArriveBatchedJoinedAndInOrder) {
  auto& proc = startConnected();
  const std::vector<std::string> chains = {"c1", "c2", "c3"};
  std::map<std::string, std::string> content, reasoning;
  std::map<std::string, int> deltas;

  ASSERT_TRUE(proc.writeFrame(deliver("brain.llm.start", {{"chain_id", "c1"}, {"model", "m"}})));
  std::mt19937 random(7);
  bool c2Done = false;
  for (int i = 0; i < 900; ++i) {
    const std::string& chain = chains[static_cast<size_t>(i) % 3];
    if (chain == "c2" && c2Done) continue;
    json data = {{"chain_id", chain},
                 {"content", "t" + std::to_string(i) + (i % 7 ? " " : "<&> ")}};
    if (random() % 4 == 0) data["reasoning"] = "r" + std::to_string(i) + ";";
    if (chain == "c2" && i > 450) {
      data["done"] = true;
      c2Done = true;
    }
    content[chain] += data["content"].get<std::string>();
    reasoning[chain] += data.value("reasoning", "");
    ++deltas[chain];
    ASSERT_TRUE(proc.writeFrame(deliver("brain.llm.stream", data)));
    if (i % 60 == 0) std::this_thread::sleep_for(10ms);  // spread over a few ticks
  }
  for (const char* chain : {"c1", "c3"}) {
    ASSERT_TRUE(proc.writeFrame(deliver(
        "brain.llm.stream", {{"chain_id", chain}, {"done", true}, {"finish_reason", "stop"}})));
  }
  // Not stream events: a "done" that is a text, and another event type.
  const json textDone = deliver("brain.llm.stream", {{"chain_id", "c1"}, {"done", "yes"}});
  ASSERT_TRUE(proc.writeFrame(textDone));
  ASSERT_TRUE(proc.writeFrame(deliver("agent.note", {{"n", 1}})));

  ASSERT_TRUE(cloudHost_.waitUntil([&] {
    return cloudHost_
               .messagesWhere([](const FakeCloudHost::Message& m) {
                 return m.kind() == "event" && m.json().value("method", "") == "event.deliver";
               })
               .size() == 2;
  })) << proc.logText();

  std::map<std::string, std::string> gotContent, gotReasoning;
  std::map<std::string, int> frames, finals;
  bool startSeen = false;
  for (const auto& m : cloudHost_.messagesWhere(FakeCloudHost::kindIs("event"))) {
    const json message = m.json();
    if (message.value("topic", "") == "brain.llm.start") {
      EXPECT_EQ(message["data"], (json{{"chain_id", "c1"}, {"model", "m"}}));
      EXPECT_TRUE(message["ts"].is_number_integer());
      startSeen = true;
      continue;
    }
    if (message.value("topic", "") != "brain.stream") continue;
    const json& data = message["data"];
    const std::string chain = data["chain_id"];
    if (chain == "c1") {
      EXPECT_TRUE(startSeen) << "a stream frame came before the start event";
    }
    EXPECT_EQ(finals[chain], 0) << chain << ": a frame after the final one";
    gotContent[chain] += data["delta"].get<std::string>();
    gotReasoning[chain] += data.value("reasoning_delta", "");
    ++frames[chain];
    if (data["done"] == true) ++finals[chain];
    EXPECT_EQ(data.contains("finish_reason"), chain != "c2" && data["done"] == true) << data;
  }
  for (const std::string& chain : chains) {
    SCOPED_TRACE(chain);
    EXPECT_EQ(gotContent[chain], content[chain]);
    EXPECT_EQ(gotReasoning[chain], reasoning[chain]);
    EXPECT_EQ(finals[chain], 1);
    EXPECT_LE(frames[chain], deltas[chain] / 2) << "deltas were not batched";
  }

  // Events that are not the stream forwarding's go on unchanged.
  const auto plain = cloudHost_.messagesWhere([](const FakeCloudHost::Message& m) {
    return m.json().value("method", "") == "event.deliver";
  });
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].json()["params"], textDone["params"]);
  EXPECT_EQ(plain[1].json()["params"]["event"]["type"], "agent.note");
}

TEST_F(StreamEndToEnd, SubscribesToTheStreamThenOnceToStartEvents) {
  auto& proc = startConnected();
  auto stream = proc.readRequest("event.subscribe", 6s);
  ASSERT_TRUE(stream) << proc.logText();
  EXPECT_GE(std::chrono::steady_clock::now() - started_, 1900ms);
  EXPECT_EQ(stream->json["params"], (json{{"pattern", "brain.llm.stream"}}));
  ASSERT_TRUE(proc.reply(*stream, json::object()));

  auto start = proc.readRequest("event.subscribe");
  ASSERT_TRUE(start) << proc.logText();
  EXPECT_EQ(start->json["params"], (json{{"pattern", "brain.llm.start"}}));
  // The refusal must be logged and not retried: no third subscribe request may come within the 300
  // ms watched at the end.
  ASSERT_TRUE(proc.replyError(*start, "NO_TOPIC", "unknown topic"));
  ASSERT_TRUE(proc.waitForRecord("brain.llm.start subscribe failed")) << proc.logText();
  EXPECT_EQ(proc.logRecords("brain.llm.start subscribe failed")[0].get("err"), "unknown topic");
  EXPECT_EQ(proc.logRecords("subscribed to brain.llm.stream").size(), 1u);
  EXPECT_FALSE(proc.readRequest("event.subscribe", 300ms));
}

}  // namespace
}  // namespace orvane::test
