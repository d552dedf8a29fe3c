// The stream forwarding as tasks, on the test's own io_context against a fake cloud host: what
// the decisions alone cannot show, the order frames reach the socket in when senders wait for
// room.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/link_fixture.h"
#include "stream/stream_forwarder.h"

namespace orvane::test {
namespace {

using nlohmann::json;

RawJson deltaParams(const std::string& chain, const std::string& content, bool done = false) {
  return RawJson::of(
      json{{"subscription_id", "s1"},
           {"event",
            {{"type", "brain.llm.stream"},
             {"data", {{"chain_id", chain}, {"content", content}, {"done", done}}}}}});
}

class StreamTasksTest : public CloudLinkTest {
 protected:
  // Sends still under way hold the forwarder, which goes before the loop does.
  ~StreamTasksTest() override { pumpFor(20ms); }

  void connect() {
    startCloudHost();
    configure(cloudHost().url(), "t");
    startCloudLoop();
    ASSERT_TRUE(cloudHost().waitForMessage(FakeCloudHost::kindIs("register"))) << logText();
  }

  // Plays the stdio loop: offers each params in turn, as it would, one after the other.
  void deliver(std::vector<RawJson> events) {
    boost::asio::co_spawn(
        io_,
        [this, events = std::move(events)]() -> boost::asio::awaitable<void> {
          for (const RawJson& params : events) {
            const bool taken = co_await bridge_.streams.delta(params);
            EXPECT_TRUE(taken);
          }
        },
        boost::asio::detached);
  }

  void tick() { boost::asio::co_spawn(io_, bridge_.streams.tick(), boost::asio::detached); }

  std::vector<json> streamFrames() {
    std::vector<json> data;
    for (const auto& m : cloudHost().messagesWhere(
             [](const FakeCloudHost::Message& m) { return m.kind() == "event"; })) {
      const json message = m.json();
      if (message.value("topic", "") == "brain.stream") data.push_back(message["data"]);
    }
    return data;
  }
};

// A tick's frames and a final chunk compete for a connection queue with no room to spare:
// every send waits until the one before it is written. The final frames must still come
// after the tick's frames of the same chain.
TEST_F(StreamTasksTest, FinalFramesDoNotOvertakeTheTicksFramesWhileTheQueueIsFull) {
  bridge_.cloud.queueLimit = 0;
  connect();
  constexpr int kChains = 8;
  std::vector<RawJson> firstHalf, finals;
  for (int c = 0; c < kChains; ++c) {
    firstHalf.push_back(deltaParams("c" + std::to_string(c), "early "));
    finals.push_back(deltaParams("c" + std::to_string(c), "late", true));
  }
  deliver(firstHalf);
  pumpFor(5ms);
  ASSERT_EQ(bridge_.streams.pendingChains(), static_cast<size_t>(kChains));

  // The tick takes every batch, then waits for room after its first frame; the final chunks
  // come in while the rest of its frames still wait.
  tick();
  deliver(finals);
  ASSERT_TRUE(pumpUntil([&] { return streamFrames().size() == 2 * kChains; })) << logText();

  std::map<std::string, std::vector<std::string>> deltas;
  for (const json& data : streamFrames()) {
    deltas[data["chain_id"]].push_back(data["delta"].get<std::string>() +
                                       (data["done"].get<bool>() ? "|done" : ""));
  }
  for (int c = 0; c < kChains; ++c) {
    EXPECT_THAT(deltas["c" + std::to_string(c)], ::testing::ElementsAre("early ", "late|done"))
        << "c" << c;
  }
}

// Without a connection every frame due is lost, with one WARN per chain; nothing is sent
// again once a connection is there, and the line of frames is not left stuck.
TEST_F(StreamTasksTest, FramesDueWithoutAConnectionAreLostWithAWarning) {
  deliver({deltaParams("a", "lost "), deltaParams("b", "lost too")});
  pumpFor(5ms);
  tick();
  pumpFor(20ms);
  const auto warnings = logRecords("failed to send brain.stream frame");
  ASSERT_EQ(warnings.size(), 2u) << logText();
  EXPECT_THAT(warnings[0] + warnings[1], ::testing::HasSubstr("chain=a err=\"ws not connected\""));
  EXPECT_THAT(warnings[0] + warnings[1], ::testing::HasSubstr("chain=b"));

  connect();
  deliver({deltaParams("a", "kept", true)});
  ASSERT_TRUE(pumpUntil([&] { return streamFrames().size() == 1; })) << logText();
  EXPECT_EQ(streamFrames()[0]["delta"], "kept");
  tick();
  pumpFor(20ms);
  EXPECT_EQ(streamFrames().size(), 1u);
}

}  // namespace
}  // namespace orvane::test
