// SIGUSR1 asks the running connector how it is: one INFO record "status" each time, saying
// how the cloud link stands and since when, what waits toward each peer and how long it has
// run, and never a secret; the connector goes on as before.
#include <signal.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/real_proxy.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kStatusToken[] = "status-token-5c1e";

// The `n`th "status" record (from 0), asked for with SIGUSR1.
std::optional<LogRecord> askStatus(ConnectorProcess& proc, size_t n) {
  if (::kill(proc.pid(), SIGUSR1) != 0) return std::nullopt;
  return proc.waitForRecord("status", kDefaultTimeout, n);
}

TEST(StatusRecord, SaysHowTheLinkStandsWithoutASecret) {
  RealProxy proxy({"stat", "pr0xy-pw"});
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc({.env = {{"CONNECTOR_HOST_WS_URL", host.url()},
                                 {"CONNECTOR_HOST_TOKEN", kStatusToken},
                                 {"http_proxy", proxy.url("stat", "pr0xy-pw")}}});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
  ASSERT_TRUE(proc.waitForRecord("host ws connected")) << proc.logText();

  auto up = askStatus(proc, 0);
  ASSERT_TRUE(up) << proc.logText();
  EXPECT_EQ(up->level(), "INFO");
  EXPECT_EQ(up->get("link"), "connected");
  EXPECT_EQ(up->get("proxy"), proxy.hostPort());
  EXPECT_EQ(up->get("address"), proxy.hostPort()) << "the first hop is the proxy";
  EXPECT_THAT(up->get("url"), HasSubstr(std::to_string(host.port())));
  for (const char* key : {"since", "queued_to_bus", "queued_to_cloud", "relayed_waiting",
                          "tool_calls_waiting", "chains_streaming", "uptime_seconds"}) {
    EXPECT_TRUE(up->has(key)) << key << " in " << up->line;
  }
  EXPECT_EQ(up->get("relayed_waiting"), "0");

  // A request the bus has not answered yet waits as a relayed request.
  ASSERT_TRUE(host.sendJson(
      {{"kind", "request"}, {"request_id", "r1"}, {"method", "agent.ask"}, {"params", {}}}));
  ASSERT_TRUE(proc.readRequest("agent.ask")) << proc.logText();
  auto waiting = askStatus(proc, 1);
  ASSERT_TRUE(waiting) << proc.logText();
  EXPECT_EQ(waiting->get("relayed_waiting"), "1");

  // The cloud host turns the connector away: the link redials, counting the dials that fail
  // and why the last did.
  host.setUpgrade(FakeCloudHost::Upgrade::refuse);
  ASSERT_TRUE(host.drop());
  ASSERT_TRUE(
      proc.waitForRecord("host ws disconnected, reconnecting immediately", kDefaultTimeout, 1))
      << proc.logText();
  auto down = askStatus(proc, 2);
  ASSERT_TRUE(down) << proc.logText();
  EXPECT_EQ(down->get("link"), "redialling");
  EXPECT_NE(down->get("failed_dials"), "0");
  EXPECT_FALSE(down->get("last_error").empty()) << down->line;
  EXPECT_FALSE(down->has("address"));

  EXPECT_THAT(proc.logText(), Not(HasSubstr(kStatusToken)));
  EXPECT_THAT(proc.logText(), Not(HasSubstr("pr0xy-pw")));
  // Still serving the bus.
  ASSERT_TRUE(proc.writeFrame(
      {{"jsonrpc", "2.0"}, {"id", "beat"}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
  EXPECT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "beat"; }));
}

}  // namespace
}  // namespace orvane::test
