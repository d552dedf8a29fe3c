// The idle monitor as a task, on the test's own io_context against a fake cloud host: what
// goes over the bus and the wire.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/link_fixture.h"
#include "idle/idle_monitor_task.h"

namespace orvane::test {
namespace {

using nlohmann::json;

class IdleMonitorTask : public CloudLinkTest {
 protected:
  void connect() {
    startCloudHost();
    configure(cloudHost().url(), "t");
    startCloudLoop();
    ASSERT_TRUE(cloudHost().waitForMessage(FakeCloudHost::kindIs("register"))) << logText();
  }
};

// With the shortest interval and threshold the configuration allows, the monitor asks the
// bus for the chain list and reports the idle agent at its second poll.
TEST_F(IdleMonitorTask, AsksTheBusAndNotifiesTheCloudHost) {
  connect();
  bridge_.config.update(R"({"check_interval_seconds":1,"idle_threshold_seconds":1})");
  boost::asio::co_spawn(io_, runIdleMonitor(stop_, bridge_.bus, bridge_.cloud, bridge_.config),
                        boost::asio::detached);

  std::set<std::string> answered;
  const auto serveChainLists = [&] {
    for (const Envelope& request : bus_.frames()) {
      if (request.Method != "chain.list" || answered.count(request.ID)) continue;
      EXPECT_EQ(request.Params.text(), "{}");
      answered.insert(request.ID);
      bridge_.bus.pending.deliver(
          request.ID, newResponse(request.ID, json{{"chains", {{{"status", "Active"}}}}}));
    }
  };
  std::optional<FakeCloudHost::Message> notice;
  ASSERT_TRUE(pumpUntil(
      [&] {
        serveChainLists();
        notice = cloudHost().findMessage([](const FakeCloudHost::Message& m) {
          return m.json().value("topic", "") == "instance.idle";
        });
        return notice.has_value();
      },
      5s))
      << logText();
  EXPECT_EQ(answered.size(), 2u);
  const json message = notice->json();
  EXPECT_EQ(message.size(), 3u) << message;  // kind, topic, data: "ts" is inside "data"
  EXPECT_EQ(message["kind"], "event");
  EXPECT_EQ(message["data"]["threshold"], 1);
  EXPECT_TRUE(message["data"]["ts"].is_number_integer());
  EXPECT_TRUE(std::regex_match(message["data"]["idle_since"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << message;
  // The record follows the write's completion, which may come after the host has read it.
  EXPECT_TRUE(pumpUntil([&] { return !logRecords("instance.idle sent").empty(); }, 1s));
  EXPECT_EQ(logRecords("instance.idle sent").size(), 1u);
}

}  // namespace
}  // namespace orvane::test
