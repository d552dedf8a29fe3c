// Inbound messages above the connector's cap end the link as soon as their length is known,
// before anything of that size is buffered; the bus goes on being served and the link is
// dialled again.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/process_memory.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1024 * 1024;

// A server's frame header (unmasked) with a 64-bit payload length.
std::string wideFrameHeader(uint8_t first, uint64_t length) {
  std::string header{static_cast<char>(first), static_cast<char>(127)};
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>(length >> shift);
  return header;
}

struct OversizedMessage {
  const char* name;
  std::string bytes;  // what the host sends after the upgrade
};

TEST(LargeMessages, MessagesPastTheCapEndTheLinkBeforeTheyAreBuffered) {
  const std::string firstFragment(kMiB, 'x');
  // Only headers past the cap are sent: the connector must refuse on the length alone.
  const OversizedMessage cases[] = {
      // One frame that announces 4 GiB.
      {"announced", wideFrameHeader(0x81, 4096 * kMiB)},
      // A first fragment of 1 MiB, then a last one of 256 MiB: together past the cap.
      {"accumulated",
       wideFrameHeader(0x01, kMiB) + firstFragment + wideFrameHeader(0x80, 256 * kMiB)},
  };
  for (const OversizedMessage& oversized : cases) {
    SCOPED_TRACE(oversized.name);
    FakeCloudHost host({.autoPong = true});
    ConnectorProcess proc(
        {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "large-token"}}});
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();

    ASSERT_TRUE(host.sendRawBytes(oversized.bytes));
    ASSERT_TRUE(host.waitForEnded(1, scaled(5s))) << proc.logText();
    EXPECT_EQ(host.connections()[0].closeCode, 1009) << host.connections()[0].endReason;
    ASSERT_TRUE(proc.waitForLog("host ws message too large, closing")) << proc.logText();
    const auto warning = proc.logRecords("host ws message too large, closing");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].get("limit"), std::to_string(256 * kMiB));

    // The bus is still served, and the link comes back.
    ASSERT_TRUE(proc.writeFrame(
        {{"jsonrpc", "2.0"}, {"id", "beat"}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
    EXPECT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "beat"; }))
        << proc.logText();
    ASSERT_TRUE(host.waitForConnection(2, scaled(5s))) << proc.logText();
    ASSERT_TRUE(host.sendJson({{"kind", "ping"}, {"ts", 1}}));
    EXPECT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("pong"))) << proc.logText();

    // Nothing near the announced size was ever held (the sanitizers' own memory included).
    const long peak = peakResidentMiB(proc.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 200) << "peak resident MiB";
  }
}

}  // namespace
}  // namespace orvane::test
