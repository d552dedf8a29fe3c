// Large messages below the cap, end to end through the real binary: a relayed request too
// large for a bus frame gets its exact answer, and an inline file of 100 MiB is saved
// whole. Each moves hundreds of megabytes through unoptimised, instrumented code, hence slow.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr size_t kMiBytes = 1024 * 1024;

class LargeMessagesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_ = std::make_unique<ConnectorProcess>(
        ConnectorProcess::Options{.env = {{"CONNECTOR_HOST_WS_URL", cloudHost_.url()},
                                          {"CONNECTOR_HOST_TOKEN", "lm-token"}}});
    ASSERT_TRUE(proc_->answerHello()) << proc_->logText();
    ASSERT_TRUE(cloudHost_.waitForMessage(FakeCloudHost::kindIs("register"))) << proc_->logText();
  }

  std::optional<json> responseTo(const std::string& id) {
    auto found = cloudHost_.waitForMessage(
        [id](const FakeCloudHost::Message& m) {
          return m.kind() == "response" && m.json().value("request_id", "") == id;
        },
        scaled(400s));
    if (!found) return std::nullopt;
    return found->json();
  }

  FakeCloudHost cloudHost_{FakeCloudHost::Options{.autoPong = true}};
  std::unique_ptr<ConnectorProcess> proc_;
};

// A suite each, so that the two, each most of a minute of one core's work under the
// sanitizers, run side by side.
class LargeRequestEndToEnd : public LargeMessagesEndToEnd {};
class LargeInlineFileEndToEnd : public LargeMessagesEndToEnd {};

// The answer names the frame's exact length, which the connector tells without writing the
// frame out.
TEST_F(LargeRequestEndToEnd, TooLargeForABusFrameIsAnsweredWithItsExactLength) {
  const std::string text(100 * kMiBytes, 'a');
  ASSERT_TRUE(cloudHost_.sendText(R"({"kind":"request","request_id":"big","method":"load.echo",)"
                                  R"("params":{"text":")" +
                                  text + R"("}})"));
  const auto response = responseTo("big");
  ASSERT_TRUE(response) << proc_->logText();
  // {"jsonrpc":"2.0","id":"host-<19 digits>","kind":"REQUEST","method":"load.echo","params":…}
  const size_t frameText =
      std::string(R"({"jsonrpc":"2.0","id":"host-)").size() + 19 +
      std::string(R"(","kind":"REQUEST","method":"load.echo","params":)").size() +
      std::string(R"({"text":")").size() + text.size() + std::string(R"("}})").size();
  EXPECT_EQ((*response)["status"], "error");
  EXPECT_EQ((*response)["error"]["code"], "BUS_WRITE_FAILED");
  EXPECT_EQ((*response)["error"]["message"], "frame too large: " + std::to_string(frameText));

  // The link and the bus go on.
  ASSERT_TRUE(cloudHost_.sendJson({{"kind", "ping"}, {"ts", 1}}));
  EXPECT_TRUE(cloudHost_.waitForMessage(FakeCloudHost::kindIs("pong"))) << proc_->logText();
}

TEST_F(LargeInlineFileEndToEnd, Of100MiBIsSavedWhole) {
  // A pattern that repeats only every 4093 * 256 bytes, laid down a block at a time: a byte
  // at a time is seconds of the test's own time in an unoptimised build.
  std::string block(4093 * 256, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
  std::string bytes;
  bytes.reserve(100 * kMiBytes + block.size());
  while (bytes.size() < 100 * kMiBytes) bytes += block;
  bytes.resize(100 * kMiBytes);
  const std::string name = "large-e2e-" + std::to_string(::getpid()) + ".bin";
  const std::string saved = "/tmp/uploads/" + name;
  {
    const std::string message =
        R"({"kind":"request","request_id":"route","method":"perception.route","params":)"
        R"({"message":"big","attachments":[{"file_name":")" +
        name + R"(","base64":")" + encodeBase64(bytes) + R"("}]}})";
    ASSERT_TRUE(cloudHost_.sendText(message));
  }
  auto call = proc_->readRequest("perception.route", scaled(400s));
  ASSERT_TRUE(call) << proc_->logText();
  const json parts = call->json["params"]["message"]["content"]["parts"];
  ASSERT_EQ(parts.size(), 2u) << parts;
  EXPECT_EQ(parts[1]["file_path"], saved);
  EXPECT_EQ(parts[1]["size"], bytes.size());

  std::ifstream in(saved, std::ios::binary | std::ios::ate);
  std::string read(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  std::filesystem::remove(saved);
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "the saved file differs";
  ASSERT_TRUE(proc_->reply(*call, json{{"ok", true}}));
  EXPECT_TRUE(responseTo("route")) << proc_->logText();
}

}  // namespace
}  // namespace orvane::test
