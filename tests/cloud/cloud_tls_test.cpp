// "wss" connections: the server's certificate must chain to a trusted CA, and the trust
// store follows SSL_CERT_FILE; a refused certificate is told as what was presented, against
// what was trusted.
#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_session.h"
#include "link_fixture.h"
#include "support/replace_all.h"
#include "support/scoped_env.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CloudTlsTest : public CloudLinkTest {
 protected:
  // The trust store of the process's environment left to the test: only what it sets counts.
  ScopedEnv noCertFile_{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv noCertDir_{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(CloudTlsTest, UntrustedCertificateIsRefused) {
  auto& fake = startCloudHost({.tls = true});
  configure(fake.url(), "tls-token");

  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_), 3s);
  ASSERT_TRUE(ended) << "dial did not return";
  EXPECT_THAT(ended->error().text(), ::testing::HasSubstr("tls"));
  EXPECT_EQ(bridge_.cloud.connection(), nullptr);
  EXPECT_TRUE(fake.waitForTcpAccepts(1, 1s));
  EXPECT_EQ(fake.handshakes().size(), 0u) << "the upgrade went over an unverified channel";
  EXPECT_EQ(fake.connectionCount(), 0u);
}

std::string utcTextOf(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts));
}

// Every way a certificate is refused, as the dial's error says it: the text the WARN's "err"
// and --check's last line show.
TEST_F(CloudTlsTest, ARefusalSaysWhatWasPresented) {
  using Options = devhost::ThrowawayAuthority::Options;
  enum class Trust {
    itsAuthority,      // SSL_CERT_FILE names the authority that signed the certificate
    anotherAuthority,  // ca_file names an authority that signed nothing the peer presents
  };
  struct Case {
    std::string name;
    Options certificate;
    std::string host;  // dialled by this name
    Trust trust;
    // {ca}: the authority's file, {other}: the other one's, {from} and {until}: the
    // certificate's dates. A text that ends "the machine's time is " goes on with the time of
    // the dial.
    std::string expected;
  };
  const std::string manyNames = "DNS:" + std::string(253, 'a') +
                                "..., DNS:n2.example, DNS:n3.example, DNS:n4.example, "
                                "DNS:n5.example, DNS:n6.example, DNS:n7.example, DNS:n8.example "
                                "and 2 more";
  const std::vector<Case> cases = {
      {"an authority nobody trusts, as a TLS-inspecting proxy's",
       {.authorityName = "Corp Inspection CA"},
       "127.0.0.1",
       Trust::anotherAuthority,
       "tls handshake: certificate verify failed: unable to get local issuer certificate: "
       "127.0.0.1 presented CN=localhost, issued by CN=Corp Inspection CA, which the connector "
       "does not trust (trusted: the system's store, ca_file={other}); a TLS-inspecting proxy "
       "would look like this: give its authority in ca_file"},
      {"a chain that ends at an authority nobody trusts",
       {.authorityName = "Corp Inspection CA", .intermediateName = "Corp Issuing CA"},
       "127.0.0.1",
       Trust::anotherAuthority,
       "tls handshake: certificate verify failed: unable to get local issuer certificate: "
       "127.0.0.1 presented CN=localhost, issued by CN=Corp Issuing CA, whose chain ends at "
       "CN=Corp Inspection CA, which the connector does not trust (trusted: the system's store, "
       "ca_file={other}); a TLS-inspecting proxy would look like this: give its authority in "
       "ca_file"},
      {"an authority nobody trusts, sent along",
       {.authorityName = "Corp Inspection CA", .presentsAuthority = true},
       "127.0.0.1",
       Trust::anotherAuthority,
       "tls handshake: certificate verify failed: self-signed certificate in certificate chain: "
       "127.0.0.1 presented CN=localhost, issued by CN=Corp Inspection CA, which the connector "
       "does not trust (trusted: the system's store, ca_file={other}); a TLS-inspecting proxy "
       "would look like this: give its authority in ca_file"},
      {"a self-signed certificate",
       {.selfSigned = true},
       "127.0.0.1",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: self-signed certificate: 127.0.0.1 presented "
       "CN=localhost, self-signed, which the connector does not trust (trusted: "
       "SSL_CERT_FILE={ca}); give it in ca_file to trust it"},
      {"a name the certificate does not hold",
       {.commonName = "other.example", .dnsNames = {"other.example"}, .ipAddresses = {"10.0.0.1"}},
       "localhost",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: hostname mismatch: localhost presented "
       "CN=other.example, issued by CN=Orvane Test CA (trusted: SSL_CERT_FILE={ca}); it holds "
       "DNS:other.example, IP:10.0.0.1, not localhost"},
      {"an address the certificate does not hold",
       {.commonName = "other.example", .dnsNames = {"other.example"}, .ipAddresses = {"10.0.0.1"}},
       "127.0.0.1",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: IP address mismatch: 127.0.0.1 presented "
       "CN=other.example, issued by CN=Orvane Test CA (trusted: SSL_CERT_FILE={ca}); it holds "
       "DNS:other.example, IP:10.0.0.1, not 127.0.0.1"},
      {"names spelled to break the line or pass for others",
       {.commonName = "\xc3\xa9vil\r\nlevel=ERROR",
        .dnsNames = {"a\nb.example", "x.example, IP:127.0.0.1"},
        .ipAddresses = {}},
       "localhost",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: hostname mismatch: localhost presented "
       "CN=\\C3\\A9vil\\0D\\0Alevel=ERROR, issued by CN=Orvane Test CA (trusted: "
       "SSL_CERT_FILE={ca}); it holds DNS:a\\x0ab.example, DNS:x.example\\x2c\\x20IP:127.0.0.1, "
       "not localhost"},
      {"more names than a line holds",
       {.dnsNames = {std::string(300, 'a'), "n2.example", "n3.example", "n4.example", "n5.example",
                     "n6.example", "n7.example", "n8.example", "n9.example", "n10.example"},
        .ipAddresses = {}},
       "localhost",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: hostname mismatch: localhost presented "
       "CN=localhost, issued by CN=Orvane Test CA (trusted: SSL_CERT_FILE={ca}); it holds " +
           manyNames + ", not localhost"},
      {"a certificate that starts tomorrow",
       {.startsIn = std::chrono::hours(24), .endsIn = std::chrono::hours(48)},
       "127.0.0.1",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: certificate is not yet valid: 127.0.0.1 "
       "presented CN=localhost, issued by CN=Orvane Test CA (trusted: SSL_CERT_FILE={ca}); valid "
       "from {from} until {until}, the machine's time is "},
      {"a certificate that ended yesterday",
       {.startsIn = std::chrono::hours(-48), .endsIn = std::chrono::hours(-24)},
       "127.0.0.1",
       Trust::itsAuthority,
       "tls handshake: certificate verify failed: certificate has expired: 127.0.0.1 presented "
       "CN=localhost, issued by CN=Orvane Test CA (trusted: SSL_CERT_FILE={ca}); valid from "
       "{from} until {until}, the machine's time is "},
  };
  const std::string machineTime = "the machine's time is ";
  for (const auto& c : cases) {
    auto& fake = startCloudHost({.tls = true, .authority = c.certificate});
    const devhost::ThrowawayAuthority other;
    std::string url = fake.url();
    url.replace(url.find("127.0.0.1"), 9, c.host);
    configure(url, "tls-token");
    std::optional<ScopedEnv> certFile;
    if (c.trust == Trust::itsAuthority) {
      certFile.emplace("SSL_CERT_FILE", fake.caFile());
    } else {
      bridge_.config.update(nlohmann::json{{"ca_file", other.caFile()}}.dump());
    }
    std::string expected = replaceAll(c.expected, "{ca}", fake.caFile());
    expected = replaceAll(expected, "{other}", other.caFile());
    expected = replaceAll(expected, "{from}", utcTextOf(fake.authority()->validFrom()));
    expected = replaceAll(expected, "{until}", utcTextOf(fake.authority()->validUntil()));

    const std::string before = utcTextOf(std::chrono::system_clock::now());
    auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_), 3s);
    const std::string after = utcTextOf(std::chrono::system_clock::now());
    ASSERT_TRUE(ended) << c.name << ": the dial did not return";
    ASSERT_FALSE(*ended) << c.name;
    const std::string text = ended->error().text();
    if (expected.ends_with(machineTime)) {
      EXPECT_THAT(text, StartsWith(expected)) << c.name;
      const std::string now = text.substr(std::min(text.size(), expected.size()));
      EXPECT_TRUE(now >= before && now <= after) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, expected) << c.name;
    }
    EXPECT_EQ(fake.handshakes().size(), 0u) << c.name;
  }
}

// The WARN of a failed dial carries the same text whole, as one record on one line.
TEST_F(CloudTlsTest, TheDialsWarningSaysWhatWasPresented) {
  auto& fake = startCloudHost({.tls = true, .authority = {.selfSigned = true}});
  configure(fake.url(), "tls-token");
  startCloudLoop();
  const std::string warning = "host ws disconnected, reconnecting immediately";
  ASSERT_TRUE(pumpUntil([&] { return !logRecords(warning).empty(); })) << logText();
  EXPECT_THAT(logRecords(warning)[0],
              HasSubstr("err=\"tls handshake: certificate verify failed: self-signed "
                        "certificate: 127.0.0.1 presented CN=localhost, self-signed, which the "
                        "connector does not trust (trusted: the system's store); give it in "
                        "ca_file to trust it\"\n"));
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

// What a refusal advises works: the authority, or the self-signed certificate itself, given
// in ca_file is trusted.
class CloudTlsAdvised : public CloudTlsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloudTlsAdvised, ConnectsWhenCaFileNamesWhatWasRefused) {
  const bool selfSigned = GetParam();
  auto& fake = startCloudHost({.tls = true, .authority = {.selfSigned = selfSigned}});
  configure(fake.url(), "tls-token");
  const std::string trusted = selfSigned ? fake.authority()->certFile() : fake.caFile();
  bridge_.config.update(nlohmann::json{{"ca_file", trusted}}.dump());
  startCloudLoop();

  ASSERT_TRUE(fake.waitForMessage(FakeCloudHost::kindIs("register"))) << logText();
  EXPECT_EQ(fake.tlsFailures(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, CloudTlsAdvised, ::testing::Bool(), [](const auto& info) {
  return info.param ? "SelfSigned" : "UnknownAuthority";
});

}  // namespace
}  // namespace orvane::test
