#include "files/cloud_upload.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/log_capture.h"
#include "files/upload_form.h"
#include "files/upload_server.h"
#include "support/md5_text.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kFox = "The quick brown fox jumps over the lazy dog";
constexpr const char* kPassword = "pw-s3cret-value";

// A port that accepts connections into its backlog and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, so bind takes a free one and getsockname reads it back into addr for
    // url() to use.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size)) {
      throw std::runtime_error("silent port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class CloudUpload : public ::testing::Test {
 protected:
  test::TempDir temp{"orvane-upload"};
  test::LogCapture log;
  // The handler returns a copy of what this holds when a request comes in, so a test must set it
  // before uploading. It is declared before server so that it is ready first and destroyed after
  // it.
  test::UploadServer::Answer answer{200, R"({"success":true,"cdn_url":"https://cdn.example/x"})"};
  test::UploadServer server{[this](const test::ReceivedUpload&) { return answer; }};
  std::string fox = temp.write("fox.txt", kFox).string();

  Result<std::string> upload(const std::string& path, const std::string& name = "report.pdf",
                             UploadLimits limits = {}) {
    return uploadFileToCloud({server.url(), kPassword, {}}, path, name, limits);
  }
  // On an unexpected success the EXPECT fails and an empty string comes back, since a result that
  // holds a value has no error to read.
  std::string failure(const std::string& path, const std::string& name = "report.pdf") {
    auto result = upload(path, name);
    EXPECT_FALSE(result);
    return result ? "" : result.error().text();
  }
};

TEST_F(CloudUpload, SendsTheFormAndReturnsTheAddress) {
  auto result = upload(fox);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, "https://cdn.example/x");

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& fields = uploads[0].fields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "password");
  EXPECT_EQ(fields[0].content, kPassword);
  EXPECT_EQ(fields[1].name, "obj_key");
  // 9e107d9d372b is the first 12 hex digits of the MD5 of kFox. The key joins them to the name
  // with a dash, the path with a slash.
  EXPECT_EQ(fields[1].content, "orvane-agent/9e107d9d372b-report.pdf");
  EXPECT_EQ(fields[2].name, "path");
  EXPECT_EQ(fields[2].content, "orvane-agent/9e107d9d372b/report.pdf");
  EXPECT_EQ(fields[3].name, "file");
  EXPECT_EQ(fields[3].filename, "report.pdf");
  EXPECT_EQ(fields[3].contentType, "application/octet-stream");
  EXPECT_EQ(fields[3].content, kFox);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fields[i].filename, "") << fields[i].name;
}

TEST_F(CloudUpload, SetsOnlyItsContentTypeAndAFreshBoundary) {
  ASSERT_TRUE(upload(fox));
  ASSERT_TRUE(upload(fox));
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  std::vector<std::string> boundaries;
  for (const auto& received : uploads) {
    const auto& headers = received.headers;
    EXPECT_EQ(headers.count("Expect"), 0u);
    EXPECT_EQ(headers.count("Authorization"), 0u);
    // A named copy, because the match keeps iterators into the string it was run on.
    const std::string type = headers.find("Content-Type")->second;
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(type, match, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
        << type;
    boundaries.push_back(match[1]);
  }
  EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(CloudUpload, LogsTheUploadWithoutThePassword) {
  ASSERT_TRUE(upload(fox));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=INFO msg=\"file uploaded to host\" file=report.pdf "
                                  "size=43 cdn_url=https://cdn.example/x"));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr(kPassword)));
}

TEST_F(CloudUpload, RefusesWithoutUrlOrPasswordBeforeReadingAnything) {
  for (const UploadTarget& target : {UploadTarget{server.url(), "", {}},
                                     UploadTarget{"", kPassword, {}}, UploadTarget{"", "", {}}}) {
    // The path doesn't exist, so opening the file before checking the target would give a "read
    // file" error instead.
    auto result = uploadFileToCloud(target, "/nonexistent/file", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "upload_url/upload_password not configured");
  }
  EXPECT_TRUE(server.uploads().empty());
}

TEST_F(CloudUpload, ReportsFilesItCannotSend) {
  const std::string missing = (temp.path() / "missing").string();
  EXPECT_EQ(failure(missing), "read file: open " + missing + ": no such file or directory");
  EXPECT_EQ(failure(temp.write("empty", "").string()), "file is empty");
  // Without a writer, opening the pipe would wait for ever and reading it would never end.
  const std::string pipe = (temp.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A directory, a pipe and a character device all exist but must get the same error. /dev/zero
  // has no end, so it could never be read whole.
  for (const std::string& notRegular : {temp.path().string(), pipe, std::string("/dev/zero")}) {
    EXPECT_EQ(failure(notRegular), "read file: open " + notRegular + ": not a regular file");
  }
  EXPECT_TRUE(server.uploads().empty());
  EXPECT_TRUE(log.lines().empty());
}

// One HTTP request read off a socket as it came, answered with a fixed success: the body
// exactly as curl wrote it, which cpp-httplib's server would take apart as a form.
class RawRequestCapture {
 public:
  RawRequestCapture() {
    // A client that never comes must not keep the test waiting for ever.
    const timeval limit{10, 0};
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    thread_ = std::thread([this] { serve(); });
  }
  // Joining before any member is destroyed keeps listener_ and request_ alive for the thread. The
  // 10 second limits end the wait if no client comes or one falls silent.
  ~RawRequestCapture() { thread_.join(); }
  std::string url() const { return listener_.url(); }
  // Once the request has been answered.
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const int fd = ::accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // npos means the head isn't complete yet. After that, expected is the length of the whole
    // request: a head of 200 bytes and a Content-Length of 1000 make 200 + 4 + 1000 = 1204, the 4
    // being the CRLF CRLF that ends the head.
    size_t expected = std::string::npos;
    char buffer[64 * 1024];
    while (expected == std::string::npos || request_.size() < expected) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // The peer closing, an error and the 10 second limit all end the loop here. The answer is
      // still sent, and request_ holds what had arrived.
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
      const size_t headEnd = request_.find("\r\n\r\n");
      if (expected == std::string::npos && headEnd != std::string::npos) {
        std::smatch length;
        const std::string head = request_.substr(0, headEnd);
        if (!std::regex_search(head, length, std::regex("Content-Length: (\\d+)"))) break;
        expected = headEnd + 4 + std::stoul(length[1]);
      }
    }
    const std::string body = R"({"success":true,"cdn_url":"u"})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(fd, answer.data(), answer.size());
    ::close(fd);
  }

  SilentPort listener_;
  std::string request_;
  std::thread thread_;
};

// The body as the service's socket sees it: the form's head, the file's bytes, the tail,
// and nothing else, for a file of several of curl's upload buffers.
TEST_F(CloudUpload, SendsTheFormAroundTheFileByteForByte) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const std::string path = temp.write("big.bin", content).string();
  const std::string name = "big \"one\".bin";

  std::string request;
  {
    RawRequestCapture capture;
    auto result = uploadFileToCloud({capture.url(), kPassword, {}}, path, name);
    ASSERT_TRUE(result) << result.error().text();
    request = capture.request();  // the capture has answered: its thread is done with it
  }
  std::smatch boundary;
  ASSERT_TRUE(std::regex_search(request, boundary,
                                std::regex("Content-Type: multipart/form-data; boundary=(\\w+)")));
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  const std::string md5 = test::md5Text(content);
  const UploadForm form = buildUploadForm(boundary[1], kPassword, uploadObjKey(md5, name),
                                          uploadObjPath(md5, name), name);
  EXPECT_EQ(body.size(), form.size(content.size()));
  EXPECT_TRUE(body == form.head + content + form.tail) << "the body differs from the form";
}

TEST_F(CloudUpload, ReportsEachAnswerItCannotUse) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The status is judged before the body: 201 fails although its JSON reports success. With 200, a
  // missing success counts as false with an empty message, while one that isn't a boolean is a
  // parse error.
  const Case cases[] = {
      {500, "boom", "upload failed: HTTP 500: boom"},
      {201, R"({"success":true,"cdn_url":"u"})",
       R"(upload failed: HTTP 201: {"success":true,"cdn_url":"u"})"},
      {200, R"({"success":false,"msg":"quota exceeded"})", "upload not success: quota exceeded"},
      {200, R"({"success":false})", "upload not success: "},
      {200, R"({"cdn_url":"u"})", "upload not success: "},
      {200, R"({"success":true})", "cdn_url empty in upload response"},
      {200, R"({"success":true,"cdn_url":""})", "cdn_url empty in upload response"},
      {200, R"({"success":"yes","cdn_url":"u"})",
       R"(parse upload response: "success" is not a boolean)"},
      {200, R"([1])", "parse upload response: the answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    answer = {c.status, c.body};
    EXPECT_EQ(failure(fox), c.error) << c.body;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CloudUpload, ReportsAnAnswerThatIsNotJson) {
  answer = {200, "<html>oops</html>"};
  EXPECT_THAT(failure(fox), StartsWith("parse upload response: invalid JSON"));
}

// The first answer has 2 MiB of padding, so the cut falls inside a JSON string and the parser runs
// out of input. The second has exactly 1048576 e's before TAIL, so only TAIL is lost.
TEST_F(CloudUpload, ReadsNoMoreThanOneMebibyteOfTheAnswer) {
  // Valid JSON, but only once it is read whole.
  answer = {200, R"({"success":true,"cdn_url":"u","pad":")" + std::string(2 << 20, 'a') + "\"}"};
  EXPECT_EQ(failure(fox), "parse upload response: invalid JSON: unexpected end of input");
  // Cut at the limit, the service's error text is kept as far as it goes.
  answer = {500, std::string(1 << 20, 'e') + "TAIL"};
  EXPECT_EQ(failure(fox), "upload failed: HTTP 500: " + std::string(1 << 20, 'e'));
}

// The kernel completes the connection from the listen backlog, so connecting works and it is the
// wait for an answer that runs out after 300 ms.
TEST_F(CloudUpload, GivesUpOnAServiceThatNeverAnswers) {
  SilentPort silent;
  auto result = uploadFileToCloud({silent.url(), kPassword, {}}, fox, "r", {.exchange = 300ms});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), StartsWith("upload request: Operation timed out after"));
}

TEST_F(CloudUpload, ReportsAddressesItCannotUse) {
  // Built in place, since copying from a temporary would let the temporary's destructor close the
  // descriptor both share. The optional allows closing the port midway while its address is kept.
  std::optional<SilentPort> closed(std::in_place);
  const std::string refusedURL = closed->url();
  closed.reset();  // nothing listens there any more
  struct Case {
    std::string url;
    std::string prefix;
  };
  // An address that can't be parsed fails as "new request". One that parses fails as "upload
  // request", whether its scheme or the connection is refused.
  const Case cases[] = {
      {"http://exa mple.com/upload", "new request: "},
      {"not a url", "new request: "},
      {"ftp://127.0.0.1/upload", "upload request: "},
      {"file:///etc/passwd", "upload request: "},
      {refusedURL, "upload request: "},
  };
  for (const auto& c : cases) {
    auto result = uploadFileToCloud({c.url, kPassword, {}}, fox, "r");
    ASSERT_FALSE(result) << c.url;
    EXPECT_THAT(result.error().text(), StartsWith(c.prefix)) << c.url;
    ASSERT_NE(result.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace orvane
