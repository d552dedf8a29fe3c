// Bad input from either side never costs the connector its life or a peer its answer: each
// case feeds the real binary one kind of bad input, checks the clear error it gives, and then
// checks that the connector still answers the cloud host's ping and a relayed request.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.h"
#include "files/upload_server.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/file_size_limit.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::StartsWith;

constexpr char kToken[] = "bad-input-token";
constexpr char kDisconnected[] = "host ws disconnected, reconnecting immediately";
constexpr char kUploadFallback[] = "file upload failed, fallback to file.download";

// An upload service that does not speak HTTP properly: it answers each request with bytes
// that are not HTTP, closes each connection at once, or holds it open unanswered until
// released.
class BrokenUploadService {
 public:
  enum class Behaviour { notHttp, closeAtOnce, hang };

  explicit BrokenUploadService(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("broken upload service: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BrokenUploadService() {
    release();
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

  // A request is being held open (hang).
  bool waitForHeldRequest(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
  }
  // Lets a held request go: its connection is closed without an answer.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void serve() {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      if (behaviour_ != Behaviour::closeAtOnce) readRequestHead(connection);
      if (behaviour_ == Behaviour::notHttp) {
        const std::string garbage = "\x01\x02 this is not HTTP at all\r\n\r\n";
        (void)!::write(connection, garbage.data(), garbage.size());
      } else if (behaviour_ == Behaviour::hang) {
        std::unique_lock lock(mu_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      ::close(connection);
    }
  }

  static void readRequestHead(int connection) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 1 << 20) {
      const ssize_t n = ::read(connection, chunk, sizeof chunk);
      if (n <= 0) return;
      head.append(chunk, static_cast<size_t>(n));
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::thread thread_;
};

class BadInput;

struct BadInputCase {
  std::string name;
  // Feeds the bad input and checks the error it gives.
  std::function<void(BadInput&)> feed;
  rlim_t fileSizeLimit = 0;
};

void PrintTo(const BadInputCase& badInput, std::ostream* out) {
  *out << badInput.name;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {
 public:
  ConnectorProcess& proc() { return *proc_; }
  FakeCloudHost& cloudHost() { return cloudHost_; }

  // A connector greeted by the bus and linked to the cloud host. A file size limit other
  // than 0 is handed down to the connector: its writes beyond it fail as on a full disk.
  void start(rlim_t fileSizeLimit) {
    ConnectorProcess::Options options{
        .env = {{"CONNECTOR_HOST_WS_URL", cloudHost_.url()}, {"CONNECTOR_HOST_TOKEN", kToken}}};
    if (fileSizeLimit == 0) {
      proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    } else {
      // Inherited by the child, which ignores SIGXFSZ with it.
      FileSizeLimit limit(fileSizeLimit);
      ASSERT_TRUE(limit.set());
      proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    }
    ASSERT_TRUE(proc_->answerHello()) << proc_->logText();
    ASSERT_TRUE(registeredOn(1)) << proc_->logText();
  }

  bool registeredOn(size_t connection) {
    return cloudHost_
        .waitForMessage([connection](const FakeCloudHost::Message& m) {
          return m.connection == connection && m.kind() == "register";
        })
        .has_value();
  }

  std::optional<json> responseFor(const std::string& id) {
    auto message = cloudHost_.waitForMessage([&](const FakeCloudHost::Message& m) {
      return m.kind() == "response" && m.json().value("request_id", "") == id;
    });
    if (!message) return std::nullopt;
    return message->json();
  }

  // The cloud host's ping is answered and a relayed request goes through the bus and back.
  void expectStillServing() {
    ASSERT_TRUE(proc_->running());
    const size_t pongs = cloudHost_.messagesWhere(FakeCloudHost::kindIs("pong")).size();
    ASSERT_TRUE(cloudHost_.sendJson({{"kind", "ping"}}));
    ASSERT_TRUE(cloudHost_.waitUntil([&] {
      return cloudHost_.messagesWhere(FakeCloudHost::kindIs("pong")).size() > pongs;
    })) << proc_->logText();

    const std::string id = "alive-" + std::to_string(++alive_);
    ASSERT_TRUE(cloudHost_.sendJson(
        {{"kind", "request"}, {"request_id", id}, {"method", "chains.status"}, {"params", {}}}));
    auto call = proc_->readRequest("status");
    ASSERT_TRUE(call) << proc_->logText();
    ASSERT_TRUE(proc_->reply(*call, json{{"alive", true}}));
    auto response = responseFor(id);
    ASSERT_TRUE(response) << proc_->logText();
    EXPECT_EQ((*response)["status"], "ok");
    EXPECT_EQ((*response)["result"], (json{{"alive", true}}));
  }

  // The message ended the link with a clear reason, and the connector dialled again.
  void expectLinkEndedAndBack() {
    auto record = proc_->waitForRecord(kDisconnected);
    ASSERT_TRUE(record) << proc_->logText();
    EXPECT_EQ(record->level(), "WARN");
    EXPECT_FALSE(record->get("err").empty()) << record->line;
    ASSERT_TRUE(registeredOn(2)) << proc_->logText();
  }

  // The message was passed over: the link that carried it still stands.
  void expectLinkKept() {
    expectStillServing();
    EXPECT_EQ(cloudHost_.connectionCount(), 1u);
    EXPECT_TRUE(proc_->logRecords(kDisconnected).empty()) << proc_->logText();
  }

  json download(const std::string& path) {
    const std::string id = "dl-" + std::to_string(++downloads_);
    EXPECT_TRUE(cloudHost_.sendJson({{"kind", "request"},
                                     {"request_id", id},
                                     {"method", "file.download"},
                                     {"params", {{"file_path", path}}}}));
    auto response = responseFor(id);
    EXPECT_TRUE(response) << proc_->logText();
    return response.value_or(json());
  }

  void expectDownloadRefused(const std::string& path, const std::string& message) {
    const json response = download(path);
    EXPECT_EQ(response["status"], "error") << response;
    EXPECT_EQ(response["error"], (json{{"message", message}}));
  }

  // A private directory under /tmp, where file.download may read.
  std::string allowedDir() {
    if (dir_.empty()) {
      std::string pattern = "/tmp/orvane-bad-input-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
      dir_ = pattern;
    }
    return dir_;
  }

  // Sends an outgoing message with one attachment to the upload service at `url` and checks
  // that the message still goes out, with the local path in place of an address, and that
  // the bus is told it was sent. Returns the logged reason the upload failed.
  std::string transmitThroughFailingUpload(const std::string& url,
                                           const std::function<void()>& whileUploading = {}) {
    const json config = {{"jsonrpc", "2.0"},
                         {"id", "cfg"},
                         {"kind", "REQUEST"},
                         {"method", "plugin.config.update"},
                         {"params", {{"upload_url", url}, {"upload_password", "pw"}}}};
    EXPECT_TRUE(proc_->writeFrame(config));
    EXPECT_TRUE(proc_->readFrameWhere([](const Frame& f) { return f.id() == "cfg"; }));

    const std::string local = allowedDir() + "/report.txt";
    std::ofstream(local) << "report";
    const json send = {
        {"jsonrpc", "2.0"},
        {"id", "t1"},
        {"kind", "REQUEST"},
        {"method", "transmission.send"},
        {"params", {{"message", {{"parts", {{{"type", "file"}, {"file_path", local}}}}}}}}};
    EXPECT_TRUE(proc_->writeFrame(send));
    if (whileUploading) whileUploading();

    auto reply = proc_->readFrameWhere([](const Frame& f) { return f.id() == "t1"; });
    EXPECT_TRUE(reply) << proc_->logText();
    if (reply) {
      EXPECT_EQ(reply->json["result"]["success"], true) << reply->text;
    }
    auto event = cloudHost_.waitForMessage([](const FakeCloudHost::Message& m) {
      return m.kind() == "event" && m.json().value("topic", "") == "transmission";
    });
    EXPECT_TRUE(event) << proc_->logText();
    if (event) {
      EXPECT_EQ(event->json()["data"]["message"]["parts"][0]["file_path"], local);
    }
    auto warning = proc_->waitForRecord(kUploadFallback);
    EXPECT_TRUE(warning) << proc_->logText();
    return warning ? warning->get("err") : "";
  }

 protected:
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  FakeCloudHost cloudHost_;
  std::unique_ptr<ConnectorProcess> proc_;
  size_t alive_ = 0;
  size_t downloads_ = 0;
  std::string dir_;
};

TEST_P(BadInput, GetsAClearErrorAndLeavesTheConnectorServing) {
  start(GetParam().fileSizeLimit);
  if (HasFatalFailure()) return;
  GetParam().feed(*this);
  if (HasFatalFailure()) return;
  expectStillServing();
}

// Messages that are not one JSON object end the link that carried them.
BadInputCase endsTheLink(std::string name, std::string text, bool binary = false) {
  return {std::move(name), [text = std::move(text), binary](BadInput& t) {
            ASSERT_TRUE(binary ? t.cloudHost().sendBinary(text) : t.cloudHost().sendText(text));
            t.expectLinkEndedAndBack();
          }};
}

// Messages that are objects but ask for nothing the connector knows are passed over.
BadInputCase isPassedOver(std::string name, std::string text) {
  return {std::move(name), [text = std::move(text)](BadInput& t) {
            ASSERT_TRUE(t.cloudHost().sendText(text));
            t.expectLinkKept();
          }};
}

BadInputCase downloadRefused(std::string name,
                             std::function<std::pair<std::string, std::string>(BadInput&)> make) {
  return {std::move(name), [make = std::move(make)](BadInput& t) {
            const auto [path, message] = make(t);
            t.expectDownloadRefused(path, message);
          }};
}

const BadInputCase kCases[] = {
    endsTheLink("NotJson", R"({"kind":"request","request_id":)"),
    endsTheLink("EmptyMessage", ""),
    endsTheLink("JsonArray", R"([{"kind":"ping"}])"),
    endsTheLink("BareNumber", "42"),
    endsTheLink("NestedTooDeep", std::string(100000, '[')),
    endsTheLink("BinaryGarbage", std::string("\xff\xfe\x00\x01garbage", 11), /*binary=*/true),
    isPassedOver("UnknownKind", R"({"kind":"subscribe","request_id":"x","method":"a"})"),
    isPassedOver("KindNotText", R"({"kind":7,"request_id":"x"})"),
    isPassedOver("KindMissing", R"({"request_id":"x","method":"agent.run"})"),
    isPassedOver("JsonNull", "null"),
    isPassedOver("ResponseToUnknownId",
                 R"({"kind":"response","request_id":"kb-1","status":"ok","result":{}})"),
    isPassedOver("ResponseWithoutId", R"({"kind":"response","status":"ok","result":{}})"),
    downloadRefused("DownloadOfADirectory",
                    [](BadInput& t) {
                      return std::pair{t.allowedDir(), std::string("not a regular file")};
                    }),
    downloadRefused("DownloadOfAFifo",
                    [](BadInput& t) {
                      // Opening a FIFO would wait for a writer forever.
                      const std::string fifo = t.allowedDir() + "/pipe";
                      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                      return std::pair{fifo, std::string("not a regular file")};
                    }),
    downloadRefused("DownloadOfAVanishedFile",
                    [](BadInput& t) {
                      const std::string gone = t.allowedDir() + "/gone.txt";
                      std::ofstream(gone) << "here a moment ago";
                      std::filesystem::remove(gone);
                      return std::pair{gone, "lstat " + gone + ": no such file or directory"};
                    }),
    downloadRefused("DownloadWithoutAPath",
                    [](BadInput&) {
                      return std::pair{std::string(" "), std::string("file_path required")};
                    }),
    {"UploadServiceAnswersNotJson",
     [](BadInput& t) {
       UploadServer service([](const ReceivedUpload&) {
         return UploadServer::Answer{200, "<html>gateway</html>"};
       });
       EXPECT_THAT(t.transmitThroughFailingUpload(service.url()),
                   StartsWith("parse upload response: "));
     }},
    {"UploadServiceAnswersNotHttp",
     [](BadInput& t) {
       BrokenUploadService service(BrokenUploadService::Behaviour::notHttp);
       EXPECT_THAT(t.transmitThroughFailingUpload(service.url()), StartsWith("upload request: "));
     }},
    {"UploadServiceClosesAtOnce",
     [](BadInput& t) {
       BrokenUploadService service(BrokenUploadService::Behaviour::closeAtOnce);
       EXPECT_THAT(t.transmitThroughFailingUpload(service.url()), StartsWith("upload request: "));
     }},
    {"UploadServiceHangsThenCloses",
     [](BadInput& t) {
       BrokenUploadService service(BrokenUploadService::Behaviour::hang);
       const std::string error = t.transmitThroughFailingUpload(service.url(), [&] {
         ASSERT_TRUE(service.waitForHeldRequest()) << t.proc().logText();
         // The upload waits on its own thread: both links go on meanwhile.
         t.expectStillServing();
         service.release();
       });
       EXPECT_THAT(error, StartsWith("upload request: "));
     }},
    {"InboundFileOnAFullDisk",
     [](BadInput& t) {
       // The small file fits under the connector's file size limit, the large one does not.
       const std::string tag =
           std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
       const std::string small = "bad-input-small-" + tag;
       const std::string large = "bad-input-large-" + tag;
       ASSERT_TRUE(
           t.cloudHost().sendJson({{"kind", "request"},
                                   {"request_id", "route-1"},
                                   {"method", "perception.route"},
                                   {"params",
                                    {{"message", "two files"},
                                     {"attachments",
                                      {{{"base64", encodeBase64("fits")}, {"file_name", small}},
                                       {{"base64", encodeBase64(std::string(256 * 1024, 'x'))},
                                        {"file_name", large}}}}}}}));
       auto call = t.proc().readRequest("perception.route");
       ASSERT_TRUE(call) << t.proc().logText();
       const json parts = call->json["params"]["message"]["content"]["parts"];
       ASSERT_EQ(parts.size(), 2u) << call->text;
       EXPECT_EQ(parts[1]["file_name"], small);
       EXPECT_TRUE(std::filesystem::exists("/tmp/uploads/" + small));
       EXPECT_FALSE(std::filesystem::exists("/tmp/uploads/" + large));
       std::filesystem::remove("/tmp/uploads/" + small);
       ASSERT_TRUE(t.proc().reply(*call, json{{"routed", true}}));
       auto response = t.responseFor("route-1");
       ASSERT_TRUE(response) << t.proc().logText();
       EXPECT_EQ((*response)["status"], "ok");
     },
     /*fileSizeLimit=*/64 * 1024},
    {"KnowledgeBaseDownloadOnAFullDisk",
     [](BadInput& t) {
       const std::string dir = t.allowedDir() + "/kb";
       ASSERT_TRUE(t.proc().writeFrame(
           {{"jsonrpc", "2.0"},
            {"id", "kb-full"},
            {"kind", "REQUEST"},
            {"method", "tool.execute"},
            {"params", {{"name", "talvo_kb_download_file"}, {"args", {{"dir", dir}}}}}}));
       auto request = t.cloudHost().waitForMessage([](const FakeCloudHost::Message& m) {
         return m.kind() == "request" && m.json().value("method", "") == "kb.download_file";
       });
       ASSERT_TRUE(request) << t.proc().logText();
       const std::string content(256 * 1024, 'k');
       ASSERT_TRUE(t.cloudHost().sendJson(
           {{"kind", "response"},
            {"request_id", request->json()["request_id"]},
            {"status", "ok"},
            {"result",
             {{"success", true},
              {"data",
               {{"base64", encodeBase64(content)}, {"file_name", "big.pdf"}, {"size", 1}}}}}}));
       auto reply = t.proc().readFrameWhere([](const Frame& f) { return f.id() == "kb-full"; });
       ASSERT_TRUE(reply) << t.proc().logText();
       EXPECT_EQ(reply->json["result"],
                 (json{{"success", false},
                       {"error", "write file: write " + dir + "/big.pdf: file too large"}}));
       // Nothing of it under its name, nor under a temporary one; the directory stays.
       EXPECT_TRUE(std::filesystem::is_directory(dir));
       EXPECT_TRUE(std::filesystem::is_empty(dir));
     },
     /*fileSizeLimit=*/64 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace orvane::test
