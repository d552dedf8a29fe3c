// How the upload reaches the upload service: the WebSocket's proxy decision (a real tinyproxy,
// for plain http as a proxied request and for https through CONNECT) and the WebSocket's
// trust (SSL_CERT_FILE, "ca_file"), never curl's own reading of the environment.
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
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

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
       {NetworkSettings{"socks5://u:pw-hidden@127.0.0.1:1080", "", {}},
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

}  // namespace
}  // namespace orvane::test
