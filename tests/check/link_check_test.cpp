// The link check in this process, with its limits shrunk: what it says of a peer that takes
// the connection and never answers.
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

#include "common/unique_fd.h"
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

TEST(LinkCheckInProcess, APeerThatNeverAnswersRunsOutTheHandshakeLimit) {
  InEmptyDirectory empty;
  MutePeer mute;
  ASSERT_NE(mute.port, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(mute.port) + "/ws";
  test::ScopedEnv address("CONNECTOR_HOST_WS_URL", url);
  test::ScopedEnv token("CONNECTOR_HOST_TOKEN", "check-token");
  test::ScopedEnv noHttpsProxy("https_proxy", std::nullopt);
  test::ScopedEnv noHttpProxy("http_proxy", std::nullopt);
  test::ScopedEnv noAllProxy("all_proxy", std::nullopt);
  test::ScopedEnv noAllProxyUpper("ALL_PROXY", std::nullopt);

  std::ostringstream report;
  LinkCheckTimings timings;
  timings.handshakeLimit = 1s;
  EXPECT_EQ(runLinkCheck(report, timings), 1);
  EXPECT_THAT(report.str(), HasSubstr("ok   TCP connected: 127.0.0.1:"));
  EXPECT_THAT(report.str(),
              EndsWith("FAIL upgrade accepted: dial timed out (no answer within 1 s)\n"))
      << report.str();
}

}  // namespace
}  // namespace orvane
