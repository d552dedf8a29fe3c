// A cloud host that asks for many large files and then reads nothing: the real connector
// keeps what it holds for that host bounded by its send queue, goes on serving the bus, and
// redials once the link has been stuck for 45 s (hence a slow test).
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Under AddressSanitizer freed blocks are held back for a while (256 MiB by default), which
// would count here as if the connector still held them.
ConnectorProcess::Env greedyHostEnv(const std::string& url) {
  ConnectorProcess::Env env{{"CONNECTOR_HOST_WS_URL", url}, {"CONNECTOR_HOST_TOKEN", "gh-token"}};
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=4";
  return env;
}

TEST(GreedyCloudHost, ManyLargeDownloadsUnreadStayWithinTheQueueBound) {
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc({.env = greedyHostEnv(host.url())});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
  const long baseline = residentMiB(proc.pid());

  TempDir dir;
  const std::string file = dir.write("big.bin", std::string(8 << 20, 'b')).string();
  host.pauseReading();
  // Each answer is about 11 MiB of base64: queued all at once they would be 700 MiB.
  constexpr int kRequests = 64;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(host.sendJson({{"kind", "request"},
                               {"request_id", "dl-" + std::to_string(i)},
                               {"method", "file.download"},
                               {"params", {{"file_path", file}}}}));
  }

  // The bus is served meanwhile.
  ASSERT_TRUE(proc.writeFrame(
      {{"jsonrpc", "2.0"}, {"id", "beat"}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
  EXPECT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "beat"; }))
      << proc.logText();

  // The stalled write, or the read deadline that the paused read loop lets pass (both 45 s),
  // ends the connection, and the connector redials.
  ASSERT_TRUE(proc.waitForLog("host ws disconnected", scaled(60s))) << proc.logText();
  host.resumeReading();
  ASSERT_TRUE(host.waitForConnection(2, scaled(10s))) << proc.logText();
  const auto answered = [&] {
    return host.findMessage([](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.text.find("\"status\":\"ok\"") != std::string::npos;
    });
  };
  EXPECT_TRUE(host.waitUntil([&] { return answered().has_value(); }, scaled(20s)))
      << proc.logText();

  // Growth over the connected connector: the 64 MiB queue, one answer beyond it and the one
  // being made (the file, its base64 and its message), with room for the sanitizers' own
  // bookkeeping; far below the 700 MiB that the answers would hold unbounded. The figure
  // itself is measured by bench/message_memory.
  const long peak = peakResidentMiB(proc.pid());
  EXPECT_GT(baseline, 0);
  EXPECT_LT(peak - baseline, 200 * kMemoryScale)
      << "grew from " << baseline << " to " << peak << " MiB resident";
}

}  // namespace
}  // namespace orvane::test
