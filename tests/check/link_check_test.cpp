// The link check in this process, with its limits shrunk: what it says of a peer that takes
// the connection and never answers, and of certificates it refuses.
#include "check/link_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/files/unique_fd.h"
#include "devhost/peers/cloud_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A loopback port whose connections the system completes and nobody ever reads or answers.
struct MutePeer {
  UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;

  MutePeer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(listener.get(), 8) == 0 &&
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
};

// The check reads config.json in the working directory: it runs in an empty one.
struct InEmptyDirectory {
  test::TempDir dir{"link-check"};
  std::filesystem::path before = std::filesystem::current_path();
  InEmptyDirectory() { std::filesystem::current_path(dir.path()); }
  ~InEmptyDirectory() { std::filesystem::current_path(before); }
};

// What the check reads of the environment: the cloud host's address and a token, no proxy, and
// no authority but those a test names in config.json.
struct CheckEnvironment {
  test::ScopedEnv address;
  test::ScopedEnv token{"CONNECTOR_HOST_TOKEN", "check-token"};
  test::ScopedEnv noHttpsProxy{"https_proxy", std::nullopt};
  test::ScopedEnv noHttpProxy{"http_proxy", std::nullopt};
  test::ScopedEnv noAllProxy{"all_proxy", std::nullopt};
  test::ScopedEnv noAllProxyUpper{"ALL_PROXY", std::nullopt};
  test::ScopedEnv noCertFile{"SSL_CERT_FILE", std::nullopt};
  test::ScopedEnv noCertDir{"SSL_CERT_DIR", std::nullopt};

  explicit CheckEnvironment(const std::string& url) : address("CONNECTOR_HOST_WS_URL", url) {}
};

TEST(LinkCheckInProcess, APeerThatNeverAnswersRunsOutTheHandshakeLimit) {
  InEmptyDirectory empty;
  MutePeer mute;
  ASSERT_NE(mute.port, 0);
  CheckEnvironment environment("ws://127.0.0.1:" + std::to_string(mute.port) + "/ws");

  std::ostringstream report;
  LinkCheckTimings timings;
  timings.handshakeLimit = 1s;
  EXPECT_EQ(runLinkCheck(report, timings), 1);
  EXPECT_THAT(report.str(), HasSubstr("ok   TCP connected: 127.0.0.1:"));
  EXPECT_THAT(report.str(),
              EndsWith("FAIL upgrade accepted: dial timed out (no answer within 1 s)\n"))
      << report.str();
}

// A refused certificate, for the cloud host and for the upload service, is told as the dial
// tells it: what was presented, against what was trusted.
TEST(LinkCheckInProcess, ARefusedCertificateSaysWhatWasPresented) {
  InEmptyDirectory empty;
  devhost::CloudHost cloudHost({.tls = true, .authority = {.authorityName = "Corp Inspection CA"}});
  // Any TLS server stands in for the upload service: the check sends it nothing past TLS.
  devhost::CloudHost uploadService(
      {.tls = true,
       .authority = {
           .commonName = "other.example", .dnsNames = {"other.example"}, .ipAddresses = {}}});
  const std::string caFile = uploadService.caFile();
  empty.dir.write(
      "config.json",
      nlohmann::json{{"upload_url", "https://localhost:" + std::to_string(uploadService.port())},
                     {"ca_file", caFile}}
          .dump());
  CheckEnvironment environment(cloudHost.url());

  std::ostringstream report;
  EXPECT_EQ(runLinkCheck(report, LinkCheckTimings{}), 1);
  const std::string trusted = "(trusted: the system's store, ca_file=" + caFile + ")";
  EXPECT_THAT(report.str(),
              HasSubstr("\nFAIL TLS verified: tls handshake: certificate verify failed: unable to "
                        "get local issuer certificate: 127.0.0.1 presented CN=localhost, issued by "
                        "CN=Corp Inspection CA, which the connector does not trust " +
                        trusted +
                        "; a TLS-inspecting proxy would look like this: give its authority in "
                        "ca_file\n"))
      << report.str();
  EXPECT_THAT(
      report.str(),
      EndsWith("\nFAIL upload TLS verified: tls handshake: certificate verify failed: "
               "hostname mismatch: localhost presented CN=other.example, issued by CN=Orvane "
               "Test CA " +
               trusted + "; it holds DNS:other.example, not localhost\n"))
      << report.str();
}

}  // namespace
}  // namespace orvane
