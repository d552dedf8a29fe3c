// Stopping the real connector binary the way an agent host unloads a plugin.
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"

namespace orvane::test {
namespace {

using nlohmann::json;

// Standard input ending, SIGTERM and SIGINT take the same way out: what is queued goes out,
// the WebSocket ends with a close frame (1000), the exit status is 0.
TEST(Stop, EveryWayToStopSendsWhatIsQueuedAndClosesWithACloseFrame) {
  struct Way {
    std::string name;
    std::function<void(ConnectorProcess&)> stop;
  };
  const std::vector<Way> ways = {
      {"standard input ends", [](ConnectorProcess& proc) { proc.closeStdin(); }},
      {"SIGTERM", [](ConnectorProcess& proc) { proc.signal(SIGTERM); }},
      {"SIGINT", [](ConnectorProcess& proc) { proc.signal(SIGINT); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FakeCloudHost host({.autoPong = true});
    ConnectorProcess proc(
        {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "stop-token"}}});
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();

    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(proc.writeFrame({{"jsonrpc", "2.0"},
                                   {"kind", "EVENT"},
                                   {"method", "agent.note"},
                                   {"params", {{"n", i}}}}));
    }
    ASSERT_TRUE(proc.writeFrame(
        {{"jsonrpc", "2.0"}, {"id", "hb"}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
    ASSERT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "hb"; }));
    way.stop(proc);

    auto status = proc.waitExit();
    ASSERT_TRUE(status) << proc.logText();
    EXPECT_TRUE(status->cleanZero()) << *status << "\n" << proc.logText();
    ASSERT_TRUE(host.waitForEnded(1));
    EXPECT_EQ(host.connections()[0].closeCode, 1000) << host.connections()[0].endReason;
    const auto events = host.messagesWhere(FakeCloudHost::kindIs("event"));
    ASSERT_EQ(events.size(), 20u);
    EXPECT_EQ(events.back().json()["params"]["n"], 19);
  }
}

}  // namespace
}  // namespace orvane::test
