// Large messages below the cap, end to end through the real binary: a relayed request too
// large for a bus frame gets its exact answer, and an inline file and a knowledge-base download
// of 100 MiB each are saved whole. Each moves hundreds of megabytes through unoptimised,
// instrumented code, hence slow.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays both peers of one connector: the fake cloud host sends a request, the test acts as the
// bus, and the response is matched by its request_id. SetUp must see the register message before a
// test sends anything, since that shows the link is up. The inline file grows from 104857600 bytes
// to 139810136 in base64, about 133 MiB, which still fits under the 256 MiB message cap.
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

// A suite each, so that they, each most of a minute of one core's work under the sanitizers,
// run side by side.
class LargeRequestEndToEnd : public LargeMessagesEndToEnd {};
class LargeInlineFileEndToEnd : public LargeMessagesEndToEnd {};
class LargeDownloadEndToEnd : public LargeMessagesEndToEnd {};

// A pattern that repeats only every 4093 * 256 bytes, laid down a block at a time: a byte at a
// time is seconds of the test's own time in an unoptimised build.
std::string largeFile(size_t size) {
  std::string block(4093 * 256, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
  std::string bytes;
  bytes.reserve(size + block.size());
  while (bytes.size() < size) bytes += block;
  bytes.resize(size);
  return bytes;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string read(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  return read;
}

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
  const std::string bytes = largeFile(100 * kMiBytes);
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
  // The params the bus gets, byte for byte.
  EXPECT_NE(call->text.find(R"("params":{"message":{"content":{"parts":[{"format":"plain",)"
                            R"("text":"big","type":"text"},{"file_name":")" +
                            name + R"(","file_path":")" + saved +
                            R"(","size":104857600,)"
                            R"("type":"file"}]}}})"),
            std::string::npos)
      << call->text;

  const std::string read = readWhole(saved);
  std::filesystem::remove(saved);
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "the saved file differs";
  ASSERT_TRUE(proc_->reply(*call, json{{"ok", true}}));
  EXPECT_TRUE(responseTo("route")) << proc_->logText();
}

// A knowledge-base download of 100 MiB is saved whole where the agent said, and the agent is
// told its path and size, byte for byte.
TEST_F(LargeDownloadEndToEnd, Of100MiBIsSavedWhole) {
  const std::string bytes = largeFile(100 * kMiBytes);
  const std::string dir = "/tmp/large-download-e2e-" + std::to_string(::getpid());
  ASSERT_TRUE(proc_->writeFrame(
      {{"jsonrpc", "2.0"},
       {"id", "download"},
       {"kind", "REQUEST"},
       {"method", "tool.execute"},
       {"params", {{"name", "talvo_kb_download_file"}, {"args", {{"dir", dir}}}}}}));
  auto request = cloudHost_.waitForMessage([](const FakeCloudHost::Message& m) {
    return m.kind() == "request" && m.json().value("method", "") == "kb.download_file";
  });
  ASSERT_TRUE(request) << proc_->logText();
  ASSERT_TRUE(cloudHost_.sendText(
      R"({"kind":"response","request_id":")" + request->json()["request_id"].get<std::string>() +
      R"(","status":"ok","result":{"success":true,"data":{"file_name":"reports/large.bin",)"
      R"("size":104857600.9,"base64":")" +
      encodeBase64(bytes) + R"("}}})"));
  auto reply =
      proc_->readFrameWhere([](const Frame& f) { return f.id() == "download"; }, scaled(400s));
  ASSERT_TRUE(reply) << proc_->logText();
  const std::string path = dir + "/large.bin";
  EXPECT_EQ(reply->text,
            R"({"jsonrpc":"2.0","id":"download","kind":"RESPONSE","result":{"data":)"
            R"({"file_name":"large.bin","path":")" +
                path + R"(","size":104857600},"output":"已下载到 )" + path +
                R"( (104857600 bytes)。可用 pdftotext/pandoc/python 等工具处理该文件。",)"
                R"("success":true}})");
  const std::string read = readWhole(path);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "the saved file differs";
}

}  // namespace
}  // namespace orvane::test
