// A bus that stops reading the connector's standard output and closes it: the requests
// relayed to it fail at once with the write error, and the cloud link carries on.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

TEST(BusGone, RelayedRequestsFailAtOnceWithTheWriteErrorAndTheCloudLinkStays) {
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc(
      {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "gone-token"}}});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
  proc.closeStdout();

  // The first request's write is the one that fails; the later ones find the bus gone. A
  // bus call that waited for its reply would take 30 s.
  for (const std::string id : {"gone-1", "gone-2", "gone-3"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(host.sendJson(
        {{"kind", "request"}, {"request_id", id}, {"method", "chains.status"}, {"params", {}}}));
    auto response = host.waitForMessage(
        [&](const FakeCloudHost::Message& m) {
          return m.kind() == "response" && m.json().value("request_id", "") == id;
        },
        scaled(1000ms));
    ASSERT_TRUE(response) << "no answer within a second\n" << proc.logText();
    EXPECT_EQ(response->text, R"({"error":{"code":"BUS_WRITE_FAILED",)"
                              R"("message":"write /dev/stdout: broken pipe","retryable":false},)"
                              R"("kind":"response","request_id":")" +
                                  id + R"(","status":"error"})" + "\n");
  }

  const size_t pongs = host.messagesWhere(FakeCloudHost::kindIs("pong")).size();
  ASSERT_TRUE(host.sendJson({{"kind", "ping"}}));
  EXPECT_TRUE(host.waitUntil([&] {
    return host.messagesWhere(FakeCloudHost::kindIs("pong")).size() > pongs;
  })) << proc.logText();
  EXPECT_TRUE(proc.running()) << "SIGPIPE must not end the connector";
}

}  // namespace
}  // namespace orvane::test
