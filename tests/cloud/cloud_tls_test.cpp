// "wss" connections: the server's certificate must chain to a trusted CA, and the trust
// store follows SSL_CERT_FILE.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_session.h"
#include "link_fixture.h"
#include "support/scoped_env.h"

namespace orvane::test {
namespace {

class CloudTlsTest : public CloudLinkTest {};

TEST_F(CloudTlsTest, UntrustedCertificateIsRefused) {
  auto& fake = startCloudHost({.tls = true});
  ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
  configure(fake.url(), "tls-token");

  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.cloud.address(), stop_), 3s);
  ASSERT_TRUE(ended) << "dial did not return";
  EXPECT_THAT(ended->error().text(), ::testing::HasSubstr("tls"));
  EXPECT_EQ(bridge_.cloud.wsConn, nullptr);
  EXPECT_TRUE(fake.waitForTcpAccepts(1, 1s));
  EXPECT_EQ(fake.handshakes().size(), 0u) << "the upgrade went over an unverified channel";
  EXPECT_EQ(fake.connectionCount(), 0u);
}

class CloudTlsTrusted : public CloudTlsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CloudTlsTrusted, ConnectsWhenCertFileNamesTheCa) {
  auto& fake = startCloudHost({.tls = true});
  ScopedEnv trust("SSL_CERT_FILE", fake.caFile());
  std::string url = fake.url();
  url.replace(url.find("127.0.0.1"), 9, GetParam());
  configure(url, "tls-token");
  startCloudLoop();

  ASSERT_TRUE(fake.waitForConnection(1)) << logText();
  EXPECT_EQ(fake.handshakes()[0].header("X-Host-Token"), "tls-token");
  auto reg = fake.waitForMessage(FakeCloudHost::kindIs("register"));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->json()["token"], "tls-token");
  EXPECT_EQ(fake.tlsFailures(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostNames, CloudTlsTrusted, ::testing::Values("127.0.0.1", "localhost"),
                         [](const auto& info) {
                           return info.param == "localhost" ? "DnsName" : "IpAddress";
                         });

}  // namespace
}  // namespace orvane::test
