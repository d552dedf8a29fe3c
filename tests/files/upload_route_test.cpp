// How the upload reaches the upload service: the WebSocket's proxy decision (a real tinyproxy,
// for plain http as a proxied request and for https through CONNECT), the WebSocket's
// trust (SSL_CERT_FILE, "ca_file"), never curl's own reading of the environment, and the
// WebSocket's race of the first hop's addresses.
#include <chrono>
#include <cstdlib>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devhost/peers/throwaway_authority.h"
#include "files/cloud_upload.h"
#include "files/log_capture.h"
#include "files/upload_server.h"
#include "support/real_proxy.h"
#include "support/scoped_env.h"
#include "support/silent_address.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kRoutePassword = "route-pw-41";

class UploadRoute : public ::testing::Test {
 protected:
  Result<std::string> uploadTo(const std::string& url, NetworkSettings network) {
    return uploadFileToCloud({url, kRoutePassword, std::move(network)}, file_, "fox.txt");
  }

  static UploadServer::Answer accepted() {
    return {200, R"({"success":true,"cdn_url":"https://cdn.example/fox"})"};
  }

  TempDir temp_{"orvane-upload-route"};
  std::string file_ = temp_.write("fox.txt", "The quick brown fox").string();
  LogCapture log_;
  // No SSL_CERT_FILE or SSL_CERT_DIR of the machine's: each test says what it trusts.
  ScopedEnv noCertFile_{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv noCertDir_{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(UploadRoute, PlainHttpGoesToTheProxyAsAProxiedRequest) {
  RealProxy proxy;
  UploadServer server([](const ReceivedUpload&) { return accepted(); });
  NetworkSettings network;
  network.environment = ProxyEnvironment{{{"http_proxy", proxy.url()}}};
  auto uploaded = uploadTo(server.url(), network);
  ASSERT_TRUE(uploaded) << uploaded.error().text() << proxy.log();
  EXPECT_EQ(proxy.requestsFor("POST " + server.url()), 1u) << proxy.log();
  EXPECT_EQ(server.uploads().size(), 1u);
}

TEST_F(UploadRoute, HttpsThroughAnAuthenticatingProxyTrustingCaFile) {
  devhost::ThrowawayAuthority authority;
  RealProxy proxy({"alice", "s3cret"});
  UploadServer server([](const ReceivedUpload&) { return accepted(); }, true, &authority);
  NetworkSettings network{proxy.url("alice", "s3cret"), authority.caFile(), {}};
  // By name, so that the certificate's name is checked against the service, not the proxy.
  auto uploaded = uploadTo(server.url("localhost"), network);
  ASSERT_TRUE(uploaded) << uploaded.error().text() << proxy.log();
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + std::to_string(server.port())), 1u)
      << proxy.log();
  EXPECT_EQ(*uploaded, "https://cdn.example/fox");
}

TEST_F(UploadRoute, TrustsWhatTheWebSocketTrusts) {
  devhost::ThrowawayAuthority authority;
  UploadServer server([](const ReceivedUpload&) { return accepted(); }, true, &authority);

  // Neither the system's store nor curl's own bundle knows the private authority.
  auto untrusted = uploadTo(server.url(), {});
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().text(), StartsWith("upload request: SSL certificate problem"));

  {
    ScopedEnv certFile("SSL_CERT_FILE", authority.caFile());
    auto viaEnvironment = uploadTo(server.url(), {});
    EXPECT_TRUE(viaEnvironment) << viaEnvironment.error().text();
  }
  auto viaCaFile = uploadTo(server.url(), {"", authority.caFile(), {}});
  EXPECT_TRUE(viaCaFile) << viaCaFile.error().text();

  auto unreadable = uploadTo(server.url(), {"", "/nonexistent/ca.pem", {}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(),
            "upload request: ca_file: open /nonexistent/ca.pem: no such file or directory");
  EXPECT_EQ(server.uploads().size(), 2u);
}

TEST_F(UploadRoute, AProxyThatCannotBeUsedFailsEveryUpload) {
  UploadServer server([](const ReceivedUpload&) { return accepted(); });
  for (const NetworkSettings& network :
       {NetworkSettings{"socks4://u:pw-hidden@127.0.0.1:1080", "", {}},
        // Not even where no_proxy would keep the service off the proxy.
        NetworkSettings{"socks4://u:pw-hidden@127.0.0.1:1080", "",
                        ProxyEnvironment{{{"no_proxy", "*"}}}},
        NetworkSettings{"", "", ProxyEnvironment{{{"http_proxy", "ftp://127.0.0.1"}}}}}) {
    auto uploaded = uploadTo(server.url(), network);
    ASSERT_FALSE(uploaded);
    EXPECT_THAT(uploaded.error().text(), StartsWith("upload request: "));
    EXPECT_THAT(uploaded.error().text(), HasSubstr("unsupported proxy scheme"));
    EXPECT_THAT(uploaded.error().text(), Not(HasSubstr("pw-hidden")));
  }
  // "direct" goes straight there, whatever the environment says.
  NetworkSettings direct{"direct", "", ProxyEnvironment{{{"http_proxy", "http://127.0.0.1:9"}}}};
  EXPECT_TRUE(uploadTo(server.url(), direct));
  EXPECT_EQ(server.uploads().size(), 1u);
}

// Boost.URL 1.81 alone would read "127.0.0.1x:<port>" as 127.0.0.1 on port 80 and the rest as
// the path, while curl would go to the host "127.0.0.1x": the two would part ways, so the URL
// is refused before anything is dialled.
TEST_F(UploadRoute, AnAuthorityTheParserWouldCutShortIsRefused) {
  UploadServer server([](const ReceivedUpload&) { return accepted(); });
  auto uploaded = uploadTo("http://127.0.0.1x:" + std::to_string(server.port()) + "/upload",
                           {"direct", "", {}});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().text(), "upload request: parse url: invalid authority");
  EXPECT_TRUE(server.uploads().empty());
}

// A proxy that refuses the credentials: an https upload fails at the road's CONNECT, named as
// the WebSocket's dial names it; a plain one is refused as the request itself (tinyproxy answers
// and closes before it has read the body, so curl sees either the answer or the reset). Neither
// shows the password, nor reaches the service.
TEST_F(UploadRoute, ARefusingProxyFailsTheUploadWithoutShowingTheCredentials) {
  devhost::ThrowawayAuthority authority;
  RealProxy proxy({"alice", "s3cret"});
  UploadServer plain([](const ReceivedUpload&) { return accepted(); });
  UploadServer secure([](const ReceivedUpload&) { return accepted(); }, true, &authority);
  const NetworkSettings network{proxy.url("alice", "wr0ng-pw"), authority.caFile(), {}};

  auto tunnelled = uploadTo(secure.url("localhost"), network);
  ASSERT_FALSE(tunnelled);
  EXPECT_THAT(tunnelled.error().text(), StartsWith("upload request: proxy " + proxy.hostPort() +
                                                   " refused CONNECT: HTTP 40"));
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + std::to_string(secure.port())), 1u)
      << proxy.log();

  auto proxied = uploadTo(plain.url(), network);
  ASSERT_FALSE(proxied);
  EXPECT_THAT(proxied.error().text(), ::testing::AnyOf(StartsWith("upload failed: HTTP 40"),
                                                       StartsWith("upload request: Recv failure")));
  for (const auto* uploaded : {&tunnelled, &proxied}) {
    EXPECT_THAT(uploaded->error().text(), Not(HasSubstr("wr0ng-pw")));
  }
  EXPECT_TRUE(plain.uploads().empty());
  EXPECT_TRUE(secure.uploads().empty());
}

// A first hop whose first address never answers (a network that drops it): for the service
// itself and for the proxy, the upload gets through in about one attempt delay, where curl
// alone would wait on the silent address for half of the exchange limit. The names are known
// only to the pinned table, so the upload went by the race's connection, not a dial of curl's.
TEST_F(UploadRoute, ASilentFirstAddressCostsOneAttemptDelay) {
  devhost::ThrowawayAuthority authority;
  UploadServer plain([](const ReceivedUpload&) { return accepted(); });
  UploadServer secure([](const ReceivedUpload&) { return accepted(); }, true, &authority);
  RealProxy proxy;
  // Silent twins on the live ports, first in each name's list.
  SilentAddress silentService("127.0.0.2", static_cast<uint16_t>(plain.port()));
  SilentAddress silentProxy("127.0.0.2", proxy.port());
  const PinnedAddresses pinned = {{"upload.test", {"127.0.0.2", "127.0.0.1"}},
                                  {"proxy.test", {"127.0.0.2", "127.0.0.1"}}};
  const std::string proxyUrl = "http://proxy.test:" + std::to_string(proxy.port());
  struct Case {
    std::string name;
    std::string url;
    std::string proxyUrl;
  };
  const std::vector<Case> cases = {
      {"the service's", "http://upload.test:" + std::to_string(plain.port()) + "/upload", "direct"},
      // The proxy resolves the service's name itself.
      {"the proxy's", secure.url("localhost"), proxyUrl},
  };
  for (const Case& c : cases) {
    const NetworkSettings network{c.proxyUrl, authority.caFile(), {}, pinned};
    const auto started = std::chrono::steady_clock::now();
    auto uploaded = uploadFileToCloud({c.url, kRoutePassword, network}, file_, "fox.txt",
                                      {.exchange = scaled(std::chrono::milliseconds(10s))});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(uploaded) << c.name << ": " << uploaded.error().text() << proxy.log();
    EXPECT_LT(took, scaled(std::chrono::milliseconds(5s))) << c.name;
  }
  EXPECT_EQ(plain.uploads().size(), 1u);
  EXPECT_EQ(secure.uploads().size(), 1u);
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + std::to_string(secure.port())), 1u)
      << proxy.log();

  // Every address silent: the race gives up within the exchange limit and says so.
  const NetworkSettings onlySilent{"direct", "", {}, {{"upload.test", {"127.0.0.2"}}}};
  const auto started = std::chrono::steady_clock::now();
  auto failed = uploadFileToCloud({cases[0].url, kRoutePassword, onlySilent}, file_, "fox.txt",
                                  {.exchange = 500ms});
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(std::chrono::milliseconds(3s)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "upload request: connect upload.test:" + std::to_string(plain.port()) +
                ": no connection within 500 ms");
}

}  // namespace
}  // namespace orvane::test
