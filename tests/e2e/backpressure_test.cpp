// The two links of the real connector binary never stall each other: a bus that stops
// reading leaves the cloud link answering, and what piles up for the bus arrives whole and
// in order once it reads again.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Backpressure, BusThatStopsReadingLeavesTheCloudLinkAnswering) {
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc(
      {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "bp-token"}}});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();

  proc.pauseStdout();
  constexpr int kRequests = 64;  // 4 MiB of requests the bus does not read
  const std::string payload(64 * 1024, 'p');
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(host.sendJson({{"kind", "request"},
                               {"request_id", "bp-" + std::to_string(i)},
                               {"method", "load.echo"},
                               {"params", {{"n", i}, {"payload", payload}}}}));
  }
  ASSERT_TRUE(host.sendJson({{"kind", "ping"}, {"ts", 1}}));
  EXPECT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("pong"), scaled(1s))) << proc.logText();

  proc.resumeStdout();
  for (int i = 0; i < kRequests; ++i) {
    auto request = proc.readRequest("load.echo");
    ASSERT_TRUE(request) << "request " << i << "\n" << proc.logText();
    EXPECT_EQ(request->json["params"]["n"], i);
    EXPECT_EQ(request->json["params"]["payload"], payload);
  }
}

TEST(Backpressure, FramesQueuedForTheBusStillGoOutWhenStdinEnds) {
  ConnectorProcess proc;
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  proc.pauseStdout();
  // More replies than a pipe holds while the bus reads nothing, then the end of input.
  std::string requests;
  for (int i = 0; i < 3000; ++i) {
    requests += encodeFrame(json{
        {"jsonrpc", "2.0"},
        {"id", "hb-" + std::to_string(i)},
        {"kind", "REQUEST"},
        {"method", "heartbeat"}}.dump());
  }
  ASSERT_TRUE(proc.writeBytes(requests));
  ASSERT_TRUE(proc.writeFrame(
      {{"jsonrpc", "2.0"}, {"id", "beat"}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
  proc.closeStdin();
  std::this_thread::sleep_for(100ms);
  proc.resumeStdout();
  auto reply = proc.readFrameWhere([](const Frame& f) { return f.id() == "beat"; });
  EXPECT_TRUE(reply) << proc.logText();
  auto status = proc.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->cleanZero()) << *status;
}

}  // namespace
}  // namespace orvane::test
