// The file roads of the real connector binary, between the bus played by the test, a fake
// cloud host and a cpp-httplib upload service: outgoing messages with their attachments,
// inline files of "perception.route", and "file.download".
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.h"
#include "files/upload_server.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "files-e2e-token-77c1";
// Unlike any other text in these tests, so that searching the log for it shows whether the
// password was written there.
constexpr char kPassword[] = "files-e2e-upload-pw-93ab";
// The upload service played here hands this out as its answer. The tests compare the text and do
// not fetch it.
constexpr char kCdnURL[] = "https://cdn.example/obj/1";

class FilesEndToEnd : public ::testing::Test {
 protected:
  ConnectorProcess& start(bool withHost = true) {
    ConnectorProcess::Options options;
    if (withHost) {
      options.env = {{"CONNECTOR_HOST_WS_URL", cloudHost_.url()}, {"CONNECTOR_HOST_TOKEN", kToken}};
    }
    proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    EXPECT_TRUE(proc_->answerHello()) << proc_->logText();
    if (withHost) {
      EXPECT_TRUE(cloudHost_.waitForMessage(FakeCloudHost::kindIs("register"))) << proc_->logText();
    }
    return *proc_;
  }

  // Sends the settings over the bus as a config update and waits for the frame with the same id,
  // so a transmission sent next comes after the update was answered. A failed assertion leaves
  // only this helper, not the test that called it.
  void configureUploads(const std::string& url) {
    const json request = {{"jsonrpc", "2.0"},
                          {"id", "cfg"},
                          {"kind", "REQUEST"},
                          {"method", "plugin.config.update"},
                          {"params", {{"upload_url", url}, {"upload_password", kPassword}}}};
    ASSERT_TRUE(proc_->writeFrame(request));
    ASSERT_TRUE(proc_->readFrameWhere([](const Frame& f) { return f.id() == "cfg"; }))
        << proc_->logText();
  }

  // With nullopt the frame has no params key at all, which is not the same as a null value. True
  // means only that the frame was written; the answer is read with replyTo.
  bool sendTransmission(const std::string& id, const std::optional<json>& params) {
    json request = {
        {"jsonrpc", "2.0"}, {"id", id}, {"kind", "REQUEST"}, {"method", "transmission.send"}};
    if (params) request["params"] = *params;
    return proc_->writeFrame(request);
  }

  std::optional<Frame> replyTo(const std::string& id, Millis timeout = kDefaultTimeout) {
    return proc_->readFrameWhere([&](const Frame& f) { return f.id() == id; }, timeout);
  }

  // The "transmission" events the host received, in order.
  std::vector<json> transmissions() {
    std::vector<json> events;
    for (const auto& m : cloudHost_.messagesWhere(FakeCloudHost::kindIs("event"))) {
      json event = m.json();
      if (event.value("topic", "") == "transmission") events.push_back(std::move(event));
    }
    return events;
  }
  std::optional<json> waitForTransmission(size_t index = 0) {
    if (!cloudHost_.waitUntil([&] { return transmissions().size() > index; })) return std::nullopt;
    return transmissions()[index];
  }

  std::optional<FakeCloudHost::Message> responseFor(const std::string& id) {
    return cloudHost_.waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.json().value("request_id", "") == id;
    });
  }

  FakeCloudHost cloudHost_{{.autoPong = true}};
  std::mutex answerMu_;
  UploadServer::Answer answer_{200, json{{"success", true}, {"cdn_url", kCdnURL}}.dump()};
  std::chrono::milliseconds answerDelay_{0};
  UploadServer uploads_{[this](const ReceivedUpload&) {
    // Copies the delay and the answer under the lock but sleeps without it, so a slow upload does
    // not keep a test from changing them.
    std::unique_lock lock(answerMu_);
    const auto delay = answerDelay_;
    const auto answer = answer_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    return answer;
  }};
  TempDir files_{"orvane-files-e2e"};
  std::unique_ptr<ConnectorProcess> proc_;
};

TEST_F(FilesEndToEnd, UploadsAnAttachmentAndSendsItsAddressInEntryAndPart) {
  auto& proc = start();
  configureUploads(uploads_.url());
  const std::string local = files_.write("report.pdf", "%PDF-1.7 twelve").string();
  json params = json::parse(R"({"to":"chat-1","message":{"parts":[
      {"type":"text","text":"see attached"},
      {"type":"file","caption":"Q3","mime_type":"application/pdf","file_size":15.9}]}})");
  params["message"]["parts"][1]["file_path"] = local;
  ASSERT_TRUE(sendTransmission("t1", params));

  auto reply = replyTo("t1");
  ASSERT_TRUE(reply) << proc.logText();
  EXPECT_EQ(
      reply->text,
      R"({"jsonrpc":"2.0","id":"t1","kind":"RESPONSE","result":{"platform_message_id":null,"success":true}})");
  auto event = waitForTransmission();
  ASSERT_TRUE(event) << proc.logText();
  EXPECT_TRUE((*event)["ts"].is_number_integer());
  const json& data = (*event)["data"];
  // The given size of 15.9 comes out as 15, where rounding would make it 16; 15 is also the length
  // of the contents. The text part has no entry in this list, and both the entry's file_path and
  // cdn_url hold the uploaded address.
  EXPECT_EQ(data["files"], json::parse(R"([{"caption":"Q3","cdn_url":"https://cdn.example/obj/1",
      "file_name":"report.pdf","file_path":"https://cdn.example/obj/1","file_size":15,
      "mime_type":"application/pdf","type":"file"}])"));
  EXPECT_EQ(data["message"]["parts"][1]["file_path"], kCdnURL);
  EXPECT_EQ(data["message"]["parts"][0], json::parse(R"({"text":"see attached","type":"text"})"));
  EXPECT_EQ(data["to"], "chat-1");

  const auto received = uploads_.uploads();
  ASSERT_EQ(received.size(), 1u);
  // Fields are taken by their position in the upload: the password is the first and the file
  // itself the fourth.
  EXPECT_EQ(received[0].fields[0].content, kPassword);
  EXPECT_EQ(received[0].fields[3].filename, "report.pdf");
  EXPECT_EQ(received[0].fields[3].content, "%PDF-1.7 twelve");
  // Waiting for this record first makes sure that the log searched for the password below covers
  // the upload.
  EXPECT_TRUE(proc.waitForRecord("file uploaded to host"));
  EXPECT_THAT(proc.logText(), Not(HasSubstr(kPassword)));
}

TEST_F(FilesEndToEnd, KeepsTheLocalPathWhenTheUploadFails) {
  auto& proc = start();
  configureUploads(uploads_.url());
  {
    // The upload callback reads answer_ under the same mutex.
    std::lock_guard lock(answerMu_);
    answer_ = {500, "storage full"};
  }
  const std::string local = files_.write("dir/photo.png", "png").string();
  const std::string missing = (files_.path() / "gone.ogg").string();
  {
    // The two parts fail at different points: photo.png is sent and refused with a 500, while
    // gone.ogg cannot even be opened. The params also bring a files value of their own, which the
    // connector replaces with its list.
    const bool sent = sendTransmission(
        "t1", json{{"message",
                    {{"parts",
                      {{{"type", "image"}, {"file_path", local}},
                       {{"type", "audio"}, {"file_path", missing}, {"file_name", "voice note"}}}}}},
                   {"files", "replaced"}});
    ASSERT_TRUE(sent);
  }

  ASSERT_TRUE(replyTo("t1")) << proc.logText();
  auto event = waitForTransmission();
  ASSERT_TRUE(event) << proc.logText();
  const json& data = (*event)["data"];
  // photo.png comes from the last element of the path because that part gave no name, while the
  // given "voice note" is kept. Neither entry has a cdn_url, and file_path stays local so that the
  // file can still be fetched by download.
  EXPECT_EQ(data["files"],
            json::parse(R"([{"file_name":"photo.png","file_path":")" + local +
                        R"(","type":"image"},{"file_name":"voice note","file_path":")" + missing +
                        R"(","type":"audio"}])"));
  EXPECT_EQ(data["message"]["parts"][0]["file_path"], local);

  // Both failures log the same message, so the second is asked for by its index, 1, counted from
  // zero.
  auto first = proc.waitForRecord("file upload failed, fallback to file.download");
  auto second =
      proc.waitForRecord("file upload failed, fallback to file.download", kDefaultTimeout, 1);
  ASSERT_TRUE(first && second) << proc.logText();
  EXPECT_EQ(first->level(), "WARN");
  EXPECT_EQ(first->get("file"), "photo.png");
  EXPECT_EQ(first->get("err"), "upload failed: HTTP 500: storage full");
  EXPECT_EQ(second->get("file"), "voice note");
  EXPECT_EQ(second->get("err"), "read file: open " + missing + ": no such file or directory");
}

// /dev/zero never ends and a pipe without a writer never delivers: either used to hold the
// transmission task, and every transmission after it, for ever.
TEST_F(FilesEndToEnd, RefusesAttachmentsThatAreNotRegularFilesAtOnce) {
  auto& proc = start();
  configureUploads(uploads_.url());
  const std::string pipe = (files_.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string dir = files_.path().string();
  const std::vector<std::string> refused = {"/dev/zero", pipe, dir};
  json parts = json::array();
  for (const auto& path : refused) parts.push_back({{"type", "file"}, {"file_path", path}});
  ASSERT_TRUE(sendTransmission("t1", json{{"message", {{"parts", parts}}}}));

  auto reply = replyTo("t1");
  ASSERT_TRUE(reply) << proc.logText();
  // A refused attachment does not fail the transmission, which goes out with the local path.
  EXPECT_THAT(reply->text, HasSubstr(R"("success":true)"));
  auto event = waitForTransmission();
  ASSERT_TRUE(event) << proc.logText();
  // The index picks both the entry in files and the warning, so the warnings must come in the
  // order of the parts.
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ((*event)["data"]["files"][i]["file_path"], refused[i]);
    auto warn =
        proc.waitForRecord("file upload failed, fallback to file.download", kDefaultTimeout, i);
    ASSERT_TRUE(warn) << proc.logText();
    EXPECT_EQ(warn->get("err"), "read file: open " + refused[i] + ": not a regular file");
  }

  // The next transmission goes through as usual, its upload included.
  const std::string local = files_.write("after.txt", "after").string();
  ASSERT_TRUE(sendTransmission(
      "t2", json{{"message", {{"parts", {{{"type", "file"}, {"file_path", local}}}}}}}));
  ASSERT_TRUE(replyTo("t2")) << proc.logText();
  // Index 1, because event 0 belongs to t1.
  auto second = waitForTransmission(1);
  ASSERT_TRUE(second) << proc.logText();
  EXPECT_EQ((*second)["data"]["files"][0]["cdn_url"], kCdnURL);
  // One upload in all: none of the three refused paths reached the service.
  ASSERT_EQ(uploads_.uploads().size(), 1u);
  EXPECT_EQ(uploads_.uploads()[0].fields[3].content, "after");
}

TEST_F(FilesEndToEnd, FallsBackWhenUploadsAreNotConfigured) {
  auto& proc = start();
  const std::string local = files_.write("a.txt", "a").string();
  {
    const bool sent = sendTransmission(
        "t1", json{{"message", {{"parts", {{{"type", "file"}, {"file_path", local}}}}}}});
    ASSERT_TRUE(sent);
  }
  // configureUploads was not called, so there is no address or password to upload with. The
  // warning names both settings, and the transmission is answered all the same.
  auto warn = proc.waitForRecord("file upload failed, fallback to file.download");
  ASSERT_TRUE(warn) << proc.logText();
  EXPECT_EQ(warn->get("err"), "upload_url/upload_password not configured");
  ASSERT_TRUE(replyTo("t1"));
  EXPECT_TRUE(uploads_.uploads().empty());
}

TEST_F(FilesEndToEnd, AnswersSendFailedWithoutACloudConnection) {
  auto& proc = start(/*withHost=*/false);
  {
    const bool sent = sendTransmission("t1", json{{"message", {{"text", "hi"}}}});
    ASSERT_TRUE(sent);
  }
  auto reply = replyTo("t1");
  ASSERT_TRUE(reply) << proc.logText();
  // Without a cloud connection the message itself cannot be forwarded, so the sender gets an ERROR
  // frame. A failed upload, by contrast, still ends in a success reply.
  EXPECT_EQ(
      reply->text,
      R"({"jsonrpc":"2.0","id":"t1","kind":"ERROR","error":{"code":"send_failed","message":"transmission forward failed","retryable":false}})");
}

TEST_F(FilesEndToEnd, SendsNullDataWithoutParams) {
  auto& proc = start();
  {
    const bool sent = sendTransmission("t1", std::nullopt);
    ASSERT_TRUE(sent);
  }
  {
    // Params that are an array and not an object are treated like missing ones: the event is sent,
    // with null as its data.
    const bool sent = sendTransmission("t2", json::array({1}));
    ASSERT_TRUE(sent);
  }
  ASSERT_TRUE(replyTo("t1")) << proc.logText();
  ASSERT_TRUE(replyTo("t2")) << proc.logText();
  auto first = waitForTransmission(0);
  auto second = waitForTransmission(1);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE((*first)["data"].is_null());
  EXPECT_TRUE((*second)["data"].is_null());
}

TEST_F(FilesEndToEnd, TransmitsInArrivalOrderWhileTheBusGoesOn) {
  auto& proc = start();
  configureUploads(uploads_.url());
  {
    std::lock_guard lock(answerMu_);
    // Holds the first upload long enough for the later frames to overtake it if they are allowed
    // to.
    answerDelay_ = 800ms;
  }
  const std::string local = files_.write("slow.bin", "slow").string();
  {
    const bool sent = sendTransmission(
        "t1", json{{"n", 1}, {"message", {{"parts", {{{"type", "file"}, {"file_path", local}}}}}}});
    ASSERT_TRUE(sent);
  }
  {
    // Has nothing to upload, so it would pass t1 if transmissions ran side by side.
    const bool sent = sendTransmission("t2", json{{"n", 2}});
    ASSERT_TRUE(sent);
  }
  {
    const bool sent = proc.writeFrame(
        {{"jsonrpc", "2.0"}, {"id", "hb"}, {"kind", "REQUEST"}, {"method", "heartbeat"}});
    ASSERT_TRUE(sent);
  }

  // The heartbeat is answered while the first transmission's upload still runs. Other
  // frames the connector writes to the bus on its own are passed over.
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto frame = proc.readFrameWhere(
        [](const Frame& f) { return f.id() == "hb" || f.id() == "t1" || f.id() == "t2"; });
    ASSERT_TRUE(frame) << proc.logText();
    order.push_back(frame->id());
  }
  // The heartbeat was sent last and is answered first, while t2 stays behind t1.
  EXPECT_EQ(order, (std::vector<std::string>{"hb", "t1", "t2"}));
  ASSERT_TRUE(waitForTransmission(1));
  // The order at the host is checked separately, as the order of the bus replies does not show it.
  const auto events = transmissions();
  EXPECT_EQ(events[0]["data"]["n"], 1);
  EXPECT_EQ(events[1]["data"]["n"], 2);
}

TEST_F(FilesEndToEnd, SavesInlineFilesOfPerceptionRouteBeforeTheBusSeesThem) {
  auto& proc = start();
  // A name of its own, so that nothing else in /tmp/uploads matters.
  const std::string name =
      "e2e-" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string saved = "/tmp/uploads/" + name;
  {
    const bool sent = cloudHost_.sendJson(
        {{"kind", "request"},
         {"request_id", "r1"},
         {"method", "perception.route"},
         {"params",
          {{"message", "look"},
           {"attachments",
            {{{"base64", encodeBase64("inline bytes")}, {"file_name", "../" + name}}}}}}});
    ASSERT_TRUE(sent);
  }
  auto call = proc.readRequest("perception.route");
  ASSERT_TRUE(call) << proc.logText();
  EXPECT_EQ(
      call->json["params"],
      json::parse(R"({"message":{"content":{"parts":[{"format":"plain","text":"look","type":"text"},
                {"file_name":")" +
                  name + R"(","file_path":")" + saved + R"(","size":12,"type":"file"}]}}})"));
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inline bytes");
  std::filesystem::remove(saved);
  ASSERT_TRUE(proc.reply(*call, json{{"ok", true}}));
  ASSERT_TRUE(responseFor("r1")) << proc.logText();
}

TEST_F(FilesEndToEnd, AnswersFileDownloadItself) {
  auto& proc = start();
  // Under /tmp itself, an allowed directory, whatever TMPDIR says.
  std::string dir = "/tmp/orvane-dl-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/notes.txt";
  std::ofstream(file) << "download me";
  // Several pieces of the read, and an end that needs padding: one message all the same.
  std::string large(10 * 1024 * 1024 + 2, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  const std::string largeFile = dir + "/large.bin";
  std::ofstream(largeFile, std::ios::binary) << large;

  {
    const bool sent = cloudHost_.sendJson({{"kind", "request"},
                                           {"request_id", "d1"},
                                           {"method", "chains.file.download"},
                                           {"params", {{"file_path", file}}}});
    ASSERT_TRUE(sent);
  }
  {
    const bool sent = cloudHost_.sendJson({{"kind", "request"},
                                           {"request_id", "d2"},
                                           {"method", "file.download"},
                                           {"params", {{"file_path", "/etc/passwd"}}}});
    ASSERT_TRUE(sent);
  }
  {
    const bool sent = cloudHost_.sendJson({{"kind", "request"},
                                           {"request_id", "d3"},
                                           {"method", "file.download"},
                                           {"params", {{"file_path", largeFile}}}});
    ASSERT_TRUE(sent);
  }
  auto ok = responseFor("d1");
  auto refused = responseFor("d2");
  auto inPieces = responseFor("d3");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(ok && refused && inPieces) << proc.logText();
  EXPECT_TRUE(inPieces->text ==
              R"({"kind":"response","request_id":"d3","result":{"base64":")" + encodeBase64(large) +
                  R"(","file_name":"large.bin","size":10485762},"status":"ok"})" + "\n")
      << inPieces->text.size() << " bytes";
  EXPECT_EQ(ok->text, R"({"kind":"response","request_id":"d1","result":{"base64":")" +
                          encodeBase64("download me") +
                          R"(","file_name":"notes.txt","size":11},"status":"ok"})" + "\n");
  EXPECT_EQ(
      refused->text,
      R"({"error":{"message":"file not in allowed dirs"},"kind":"response","request_id":"d2","status":"error"})"
      "\n");
  EXPECT_FALSE(proc.readRequest("file.download", 200ms)) << "file.download reached the bus";
}

}  // namespace
}  // namespace orvane::test
