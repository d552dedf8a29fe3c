#include "idle/idle_monitor.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log/logger.h"

namespace orvane {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;

constexpr char kIdle[] = R"({"chains":[{"status":"done"}]})";
constexpr char kActive[] = R"({"chains":[{"status":"done"},{"status":"active"}]})";

// A fake clock that both the wall and the steady reading follow; the process starts at
// 2026-12-17T05:00:00Z.
struct FakeTime {
  seconds sinceStart{0};

  Instant now() const {
    return {std::chrono::system_clock::time_point(seconds(1797483600) + sinceStart),
            std::chrono::steady_clock::time_point(seconds(1000) + sinceStart)};
  }
};

class IdleMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
    config.HostWSURL = "ws://cloud.test/ws";
    config.HostToken = "t";
  }
  void TearDown() override { log::setSink(nullptr); }

  // One poll as the monitor's task makes it: wait, ask the bus (whose reply is `result`, or
  // an error when null), then send the notice when one is due; the notice's data, if any.
  std::optional<nlohmann::json> poll(const char* result, bool sendSucceeds = true) {
    time.sinceStart += std::chrono::duration_cast<seconds>(monitor.pollWait(config));
    if (!IdleMonitor::pollsBus(config)) return std::nullopt;
    const bool busy = result ? agentBusy(false, result) : agentBusy(true, "");
    std::optional<JsonObject> notice = monitor.afterPoll(busy, time.now(), config.IdleThreshold);
    if (!notice) return std::nullopt;
    const nlohmann::json message = nlohmann::json::parse(notice->dump());
    EXPECT_EQ(message.size(), 3u);
    EXPECT_EQ(message["kind"], "event");
    EXPECT_EQ(message["topic"], "instance.idle");
    monitor.afterSend(sendSucceeds ? Status() : Status(Error("ws not connected")), time.now());
    return message["data"];
  }

  Config config;
  FakeTime time;
  IdleMonitor monitor;
  std::vector<std::string> lines;
};

TEST_F(IdleMonitorTest, DefaultsReportAnAgentIdleFromStartAtTheEleventhPoll) {
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(poll(kIdle)) << "poll " << i;
  std::optional<nlohmann::json> notice = poll(kIdle);
  ASSERT_TRUE(notice);
  EXPECT_EQ(time.sinceStart, seconds(330));
  // Idle since the first poll, 30 s after start.
  EXPECT_EQ(*notice, (nlohmann::json{{"idle_since", "2026-12-17T05:00:30Z"},
                                     {"threshold", 300},
                                     {"ts", 1797483600 + 330}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=INFO msg=\"instance.idle sent\" idle_seconds=300\n"));

  for (int i = 0; i < 50; ++i) EXPECT_FALSE(poll(kIdle));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(IdleMonitorTest, AnActiveChainStartsANewIdlePeriod) {
  config.CheckInterval = seconds(10);
  config.IdleThreshold = seconds(25);
  EXPECT_FALSE(poll(kIdle));                          // 10 s: idle from here
  EXPECT_FALSE(poll(kIdle));                          // 20 s
  EXPECT_FALSE(poll(kActive));                        // 30 s: busy again
  EXPECT_FALSE(poll(kIdle));                          // 40 s: idle from here
  EXPECT_FALSE(poll(kIdle));                          // 50 s
  EXPECT_FALSE(poll(kIdle));                          // 60 s
  std::optional<nlohmann::json> first = poll(kIdle);  // 70 s
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["idle_since"], "2026-12-17T05:00:40Z");
  EXPECT_EQ((*first)["threshold"], 25);

  EXPECT_FALSE(poll(nullptr));  // a failed chain.list counts as busy
  EXPECT_FALSE(poll(kIdle));    // 90 s
  EXPECT_FALSE(poll(kIdle));
  EXPECT_FALSE(poll(kIdle));
  std::optional<nlohmann::json> second = poll(kIdle);  // 120 s
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["idle_since"], "2026-12-17T05:01:30Z");
}

TEST_F(IdleMonitorTest, FailedNoticeIsRetriedWithTheSameIdleSince) {
  config.CheckInterval = seconds(5);
  config.IdleThreshold = seconds(5);
  EXPECT_FALSE(poll(kIdle));
  std::optional<nlohmann::json> failed = poll(kIdle, false);
  ASSERT_TRUE(failed);
  std::optional<nlohmann::json> again = poll(kIdle, false);
  ASSERT_TRUE(again);
  std::optional<nlohmann::json> sent = poll(kIdle);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(poll(kIdle));

  for (const auto* notice : {&*failed, &*again, &*sent}) {
    EXPECT_EQ((*notice)["idle_since"], "2026-12-17T05:00:05Z");
  }
  EXPECT_EQ((*sent)["ts"], 1797483600 + 20);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("level=WARN msg=\"failed to send instance.idle\" "
                                  "err=\"ws not connected\"\n"));
  EXPECT_THAT(lines[2], HasSubstr("idle_seconds=15\n"));
}

TEST_F(IdleMonitorTest, IntervalAndThresholdAreReadAtEachPoll) {
  config.CheckInterval = seconds(0);
  EXPECT_EQ(monitor.pollWait(config), seconds(30));
  config.CheckInterval = seconds(-3);
  EXPECT_EQ(monitor.pollWait(config), seconds(30));
  EXPECT_EQ(IdleMonitor(IdleTimings{.fallbackInterval = seconds(7)}).pollWait(config), seconds(7));
  config.CheckInterval = std::chrono::milliseconds(1500);
  EXPECT_EQ(monitor.pollWait(config), std::chrono::milliseconds(1500));

  config.CheckInterval = seconds(30);
  config.IdleThreshold = seconds(1000);
  EXPECT_FALSE(poll(kIdle));
  EXPECT_FALSE(poll(kIdle));
  config.IdleThreshold = std::chrono::milliseconds(30900);  // cut to whole seconds
  std::optional<nlohmann::json> notice = poll(kIdle);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["threshold"], 30);
}

TEST_F(IdleMonitorTest, ThresholdOfZeroOrLessNotifiesAtTheFirstIdlePoll) {
  for (auto threshold : {seconds(0), seconds(-5)}) {
    IdleMonitor fresh;
    std::optional<JsonObject> notice = fresh.afterPoll(false, time.now(), threshold);
    ASSERT_TRUE(notice);
    EXPECT_EQ(nlohmann::json::parse(notice->dump())["data"]["threshold"], threshold.count());
  }
}

TEST_F(IdleMonitorTest, NoCloudHostMeansNoPollAndTheStateIsKept) {
  config.CheckInterval = seconds(10);
  config.IdleThreshold = seconds(20);
  EXPECT_FALSE(poll(kIdle));  // idle since 10 s
  config.HostToken.clear();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(poll(kActive));
  EXPECT_TRUE(monitor.idle());
  config.HostToken = "t";
  config.HostWSURL.clear();
  EXPECT_FALSE(poll(kActive));
  config.HostWSURL = "ws://cloud.test/ws";
  std::optional<nlohmann::json> notice = poll(kIdle);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["idle_since"], "2026-12-17T05:00:10Z");
}

TEST(AgentBusyTest, BusyAndIdleReplies) {
  struct Case {
    bool hasError;
    const char* result;
    bool busy;
  };
  const Case cases[] = {
      {true, R"({"chains":[]})", true},  // an error member wins
      {false, "", true},                 // no result
      {false, "null", true},
      {false, "{}", false},  // no "chains"
      {false, R"({"chains":[]})", false},
      {false, R"({"chains":null})", false},
      {false, R"({"chains":[{"status":"active"}]})", true},
      {false, R"({"chains":[{"status":"Active"},{"status":"ACTIVE"},{"status":" active"}]})",
       false},
      {false, R"({"chains":[{"status":"idle","id":"c1"},{},null,{"status":null}],"n":1})", false},
      {false, R"({"chains":[{"status":"done"},{"status":"active"}]})", true},
      {false, R"([{"status":"idle"}])", true},  // does not decode
      {false, R"({"chains":{"status":"idle"}})", true},
      {false, R"({"chains":["idle"]})", true},
      {false, R"({"chains":[{"status":1}]})", true},
      {false, R"("idle")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(agentBusy(c.hasError, c.result), c.busy);
  }
}

TEST(UtcSecondsTextTest, WholeSecondsInUtc) {
  using namespace std::chrono;
  EXPECT_EQ(utcSecondsText(system_clock::time_point(seconds(1700000000) + milliseconds(999))),
            "2023-11-14T22:13:20Z");
  EXPECT_EQ(utcSecondsText(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace orvane
