// The real connector with its descriptor limit lowered while it runs, to what it holds plus
// 0 to 5: each operation that cannot get a descriptor fails alone, with its own error (an
// attachment upload falls back to file.download, a file.download answers the open's error, a
// dial is redialled after the usual pause), the process stays alive, keeps answering both
// peers and spends no CPU waiting; and everything works again once the limit is raised.
// Plain and over TLS, whose dials and uploads also read the trusted authorities.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.h"
#include "devhost/peers/throwaway_authority.h"
#include "files/upload_server.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/process_descriptors.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kLimitsToken[] = "fd-limits-token-41e7";
constexpr char kLimitsPassword[] = "fd-limits-upload-pw-0c2d";
constexpr char kLimitsCdnURL[] = "https://cdn.example/obj/fd";
constexpr char kLimitsUploadFallback[] = "file upload failed, fallback to file.download";
constexpr char kLimitsDisconnected[] = "host ws disconnected, reconnecting immediately";

// One row: the descriptors left free, and what each operation then does.
struct SpareDescriptors {
  int spare;
  // How the failed upload's error begins: the attachment cannot be opened, or it can and
  // the request to the upload service cannot be made. None: the upload goes through.
  const char* uploadError;
  bool downloadServed;  // the file is opened with its parent directory: two descriptors
};

// The upload holds five at once: the attachment, the epoll, eventfd and timerfd of the loop
// its dial runs on, and the socket (over TLS the trusted authorities are read before, one file
// at a time).
const std::vector<SpareDescriptors> kSpareRows = {
    {0, "read file: open ", false}, {1, "upload request: ", false}, {2, "upload request: ", true},
    {3, "upload request: ", true},  {4, "upload request: ", true},  {5, nullptr, true},
};

std::string lowerCasedText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool tooManyOpenFiles(const std::string& text) {
  return lowerCasedText(text).find("too many open files") != std::string::npos;
}

class DescriptorLimits : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }

  void SetUp() override {
    cloudHost_ =
        std::make_unique<FakeCloudHost>(FakeCloudHost::Options{.tls = tls(), .autoPong = true});
    if (tls()) uploadAuthority_ = std::make_unique<devhost::ThrowawayAuthority>();
    uploads_ = std::make_unique<UploadServer>(
        [](const ReceivedUpload&) {
          return UploadServer::Answer{200,
                                      json{{"success", true}, {"cdn_url", kLimitsCdnURL}}.dump()};
        },
        true, uploadAuthority_.get());
    ConnectorProcess::Options options{.env = {{"CONNECTOR_HOST_WS_URL", cloudHost_->url()},
                                              {"CONNECTOR_HOST_TOKEN", kLimitsToken}}};
    if (tls()) options.env["SSL_CERT_FILE"] = cloudHost_->caFile();
    proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    ASSERT_TRUE(proc_->answerHello()) << proc_->logText();
    ASSERT_TRUE(cloudHost_->waitForMessage(FakeCloudHost::kindIs("register"))) << proc_->logText();
    json settings = {{"upload_url", uploads_->url()}, {"upload_password", kLimitsPassword}};
    if (tls()) settings["ca_file"] = uploadAuthority_->caFile();
    ASSERT_TRUE(proc_->writeFrame({{"jsonrpc", "2.0"},
                                   {"id", "cfg"},
                                   {"kind", "REQUEST"},
                                   {"method", "plugin.config.update"},
                                   {"params", settings}}));
    ASSERT_TRUE(proc_->readFrameWhere([](const Frame& f) { return f.id() == "cfg"; }))
        << proc_->logText();
    // Under /tmp itself, where file.download may read, whatever TMPDIR says.
    downloadDir_ = "/tmp/orvane-fd-limits-XXXXXX";
    ASSERT_NE(::mkdtemp(downloadDir_.data()), nullptr);
    downloadFile_ = downloadDir_ + "/notes.txt";
    std::ofstream(downloadFile_) << "read me at the limit";
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(downloadDir_, ignored);
  }

  // An outgoing message with one attachment, answered with success (the message itself
  // goes out either way); the address the attachment got, or its local path after a fallback.
  std::optional<std::string> transmit(const std::string& local) {
    const std::string id = "t" + std::to_string(++sent_);
    const json params = {{"message", {{"parts", {{{"type", "file"}, {"file_path", local}}}}}}};
    if (!proc_->writeFrame({{"jsonrpc", "2.0"},
                            {"id", id},
                            {"kind", "REQUEST"},
                            {"method", "transmission.send"},
                            {"params", params}})) {
      return std::nullopt;
    }
    auto reply = proc_->readFrameWhere([&](const Frame& f) { return f.id() == id; });
    if (!reply || reply->text.find(R"("success":true)") == std::string::npos) return std::nullopt;
    const size_t index = sent_ - 1;
    if (!cloudHost_->waitUntil([&] { return transmissions().size() > index; })) {
      return std::nullopt;
    }
    return transmissions()[index]["data"]["files"][0].value("file_path", "");
  }

  std::vector<json> transmissions() const {
    std::vector<json> events;
    for (const auto& m : cloudHost_->messagesWhere(FakeCloudHost::kindIs("event"))) {
      json event = m.json();
      if (event.value("topic", "") == "transmission") events.push_back(std::move(event));
    }
    return events;
  }

  // The cloud host's request and the connector's answer to it.
  std::optional<json> askTheConnector(const std::string& method, const json& params) {
    const std::string id = "r" + std::to_string(++asked_);
    if (!cloudHost_->sendJson(
            {{"kind", "request"}, {"request_id", id}, {"method", method}, {"params", params}})) {
      return std::nullopt;
    }
    auto response = cloudHost_->waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.json().value("request_id", "") == id;
    });
    if (!response) return std::nullopt;
    return response->json();
  }

  std::optional<json> download() {
    return askTheConnector("file.download", {{"file_path", downloadFile_}});
  }

  void expectHeartbeatAnswered() {
    const std::string heartbeat = "hb" + std::to_string(++asked_);
    ASSERT_TRUE(proc_->writeFrame(
        {{"jsonrpc", "2.0"}, {"id", heartbeat}, {"kind", "REQUEST"}, {"method", "heartbeat"}}));
    EXPECT_TRUE(proc_->readFrameWhere([&](const Frame& f) { return f.id() == heartbeat; }))
        << "heartbeat not answered\n"
        << proc_->logText();
  }

  // Both peers are still served: a bus heartbeat, and a cloud request relayed to the bus
  // and its answer carried back.
  void expectBothPeersServed() {
    expectHeartbeatAnswered();

    const std::string id = "relay" + std::to_string(++asked_);
    ASSERT_TRUE(
        cloudHost_->sendJson({{"kind", "request"}, {"request_id", id}, {"method", "fd.echo"}}));
    auto call = proc_->readRequest("fd.echo");
    ASSERT_TRUE(call) << proc_->logText();
    ASSERT_TRUE(proc_->reply(*call, json{{"echo", id}}));
    auto response = cloudHost_->waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.json().value("request_id", "") == id;
    });
    ASSERT_TRUE(response) << proc_->logText();
    EXPECT_EQ(response->json()["result"]["echo"], id);
  }

  // The connector's n-th record with `msg` whose "err" says it was short of descriptors.
  std::optional<LogRecord> waitForShortage(const char* msg, size_t& seen) {
    while (auto record = proc_->waitForRecord(msg, scaled(5000ms), seen)) {
      ++seen;
      if (tooManyOpenFiles(record->get("err"))) return record;
    }
    return std::nullopt;
  }

  std::unique_ptr<FakeCloudHost> cloudHost_;
  std::unique_ptr<devhost::ThrowawayAuthority> uploadAuthority_;
  std::unique_ptr<UploadServer> uploads_;
  std::unique_ptr<ConnectorProcess> proc_;
  TempDir files_{"orvane-fd-limits"};
  std::string downloadDir_;
  std::string downloadFile_;
  size_t sent_ = 0;
  size_t asked_ = 0;
};

TEST_P(DescriptorLimits, TooFewFailOneOperationNeverTheProcess) {
  const std::string attachment = files_.write("report.pdf", "%PDF at the limit").string();
  // Everything made once and kept (worker threads, the libraries' first use) is made now.
  ASSERT_EQ(transmit(attachment), kLimitsCdnURL) << proc_->logText();
  ASSERT_TRUE(download()) << proc_->logText();
  expectBothPeersServed();

  const pid_t pid = proc_->pid();
  const rlim_t original = descriptorLimit(pid);
  const size_t held = heldDescriptors(pid).size();
  ASSERT_GT(held, 0u);

  size_t fallbacks = 0;
  size_t disconnects = 0;
  for (const SpareDescriptors& row : kSpareRows) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(row.spare));
    // Nothing that failed in the row before left a descriptor behind.
    const std::vector<int> steady = heldDescriptors(pid);
    ASSERT_EQ(steady.size(), held);
    const int link = descriptorConnectedTo(pid, cloudHost_->port());
    ASSERT_GE(link, 0) << "no connection to the cloud host";
    // The link is its socket and the timer its connection keeps its time on.
    std::vector<int> withoutLink = steady;
    withoutLink.erase(std::find(withoutLink.begin(), withoutLink.end(), link));
    const std::vector<int> linkTimers = bootClockTimers(pid);
    ASSERT_EQ(linkTimers.size(), 1u);
    withoutLink.erase(std::find(withoutLink.begin(), withoutLink.end(), linkTimers[0]));
    ASSERT_TRUE(setDescriptorLimit(pid, limitLeavingFree(steady, row.spare)));

    if (row.uploadError == nullptr) {
      EXPECT_EQ(transmit(attachment), kLimitsCdnURL) << proc_->logText();
    } else {
      EXPECT_EQ(transmit(attachment), attachment) << proc_->logText();
      auto fallback = proc_->waitForRecord(kLimitsUploadFallback, scaled(5000ms), fallbacks++);
      ASSERT_TRUE(fallback) << proc_->logText();
      EXPECT_THAT(fallback->get("err"), StartsWith(row.uploadError));
      EXPECT_TRUE(tooManyOpenFiles(fallback->get("err"))) << fallback->line;
    }

    auto downloaded = download();
    ASSERT_TRUE(downloaded) << proc_->logText();
    if (row.downloadServed) {
      EXPECT_EQ((*downloaded)["status"], "ok") << downloaded->dump();
      EXPECT_EQ((*downloaded)["result"]["base64"], encodeBase64("read me at the limit"));
    } else {
      EXPECT_EQ((*downloaded)["error"]["message"],
                "open " + downloadFile_ + ": too many open files");
    }
    expectBothPeersServed();

    // The redial starts from what the connector holds without its link: counted from there,
    // no spare descriptor means no dial.
    ASSERT_TRUE(setDescriptorLimit(pid, limitLeavingFree(withoutLink, row.spare)));
    const size_t connections = cloudHost_->connectionCount();
    ASSERT_TRUE(cloudHost_->drop());
    ASSERT_TRUE(cloudHost_->waitForEnded(connections)) << proc_->logText();
    if (row.spare == 0) {
      // Redialled every 500 ms, failing each time, and idle between the attempts.
      ASSERT_TRUE(waitForShortage(kLimitsDisconnected, disconnects)) << proc_->logText();
      const auto cpuBefore = cpuTimeUsed(pid);
      std::this_thread::sleep_for(1500ms);
      const auto cpuSpent = cpuTimeUsed(pid) - cpuBefore;
      EXPECT_LT(cpuSpent, 300ms) << "busy while it could not dial";
      const auto failedMeanwhile = proc_->logRecords(kLimitsDisconnected).size() - disconnects;
      EXPECT_GE(failedMeanwhile, 2u) << "not redialled\n" << proc_->logText();
      EXPECT_LE(failedMeanwhile, 4u) << "redialled without the pause\n" << proc_->logText();
      EXPECT_TRUE(waitForShortage(kLimitsDisconnected, disconnects)) << proc_->logText();
      EXPECT_EQ(cloudHost_->connectionCount(), connections);
      EXPECT_EQ(heldDescriptors(pid), withoutLink);
      expectHeartbeatAnswered();
    }

    // Raised again: the link comes back, and the upload and the download work as ever.
    ASSERT_TRUE(setDescriptorLimit(pid, original));
    ASSERT_TRUE(cloudHost_->waitForConnection(connections + 1, scaled(5000ms))) << proc_->logText();
    ASSERT_TRUE(cloudHost_->waitForMessage(
        [&](const FakeCloudHost::Message& m) {
          return m.connection == connections + 1 && m.kind() == "register";
        },
        scaled(5000ms)))
        << proc_->logText();
    EXPECT_EQ(transmit(attachment), kLimitsCdnURL) << proc_->logText();
    auto served = download();
    ASSERT_TRUE(served) << proc_->logText();
    EXPECT_EQ((*served)["status"], "ok");
    expectBothPeersServed();
    disconnects = proc_->logRecords(kLimitsDisconnected).size();
  }
  EXPECT_TRUE(proc_->running());
  EXPECT_THAT(proc_->logText(), ::testing::Not(HasSubstr("terminate called")));
  EXPECT_THAT(proc_->logText(), ::testing::Not(HasSubstr(kLimitsPassword)));
}

// Two suites, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Plain, DescriptorLimits, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Tls, DescriptorLimits, ::testing::Values(true));

}  // namespace
}  // namespace orvane::test
