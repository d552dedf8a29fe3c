// The cloud-host address and method names as the read loop and dialler see them.
#include "cloud/cloud_url.h"

#include <gtest/gtest.h>

#include "cloud/cloud_session.h"
#include "link_fixture.h"

namespace orvane::test {
namespace {

// Runs tables of addresses through parseCloudUrl and of method names through normalizeMethod,
// comparing each result with the values in its row. The last suite takes refused addresses
// further: it hands them to dialCloud while a host is listening, and checks that an error comes
// back and no TCP connection is made. The parser and method tests need no I/O; only the dial tests
// use the link fixture.
struct GoodUrl {
  std::string text;
  bool secure;
  std::string host;
  // Kept as text, and filled in from the scheme when the address has none: "80" for ws and "443"
  // for wss.
  std::string port;
  std::string target;
  // Leaves out the query, so "/a/b?token=s3cret&x=1" on port 8443 becomes "cloud.example:8443/a/b"
  // and the token isn't in it. A port shows only if the address gave one, and an IPv6 host keeps
  // the brackets that the host field drops.
  std::string logName;
};

class CloudUrlAccepted : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(CloudUrlAccepted, Parses) {
  const GoodUrl& want = GetParam();
  auto url = parseCloudUrl(want.text);
  // Must stop the test on failure, since the checks below dereference the result.
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(url->secure, want.secure);
  EXPECT_EQ(url->host, want.host);
  EXPECT_EQ(url->port, want.port);
  EXPECT_EQ(url->target, want.target);
  EXPECT_EQ(url->logName, want.logName);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudUrlAccepted,
    ::testing::Values(
        GoodUrl{"ws://cloud.example/ws", false, "cloud.example", "80", "/ws", "cloud.example/ws"},
        GoodUrl{"wss://cloud.example/ws", true, "cloud.example", "443", "/ws", "cloud.example/ws"},
        GoodUrl{"WSS://cloud.example/ws", true, "cloud.example", "443", "/ws", "cloud.example/ws"},
        GoodUrl{"ws://127.0.0.1:9000", false, "127.0.0.1", "9000", "/", "127.0.0.1:9000"},
        GoodUrl{"wss://cloud.example:8443/a/b?token=s3cret&x=1", true, "cloud.example", "8443",
                "/a/b?token=s3cret&x=1", "cloud.example:8443/a/b"},
        GoodUrl{"ws://[::1]:7000/x", false, "::1", "7000", "/x", "[::1]:7000/x"}));

class CloudUrlRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(CloudUrlRefused, IsAnError) {
  auto url = parseCloudUrl(GetParam());
  EXPECT_FALSE(url) << "accepted " << GetParam();
}

// Covers schemes other than ws and wss, a missing scheme, user info with or without a password, an
// empty host and an empty string.
INSTANTIATE_TEST_SUITE_P(Table, CloudUrlRefused,
                         ::testing::Values("http://cloud.example/ws", "https://cloud.example/ws",
                                           "ftp://cloud.example/ws", "cloud.example/ws",
                                           "cloud.example:80/ws", "//cloud.example/ws",
                                           "ws://u:p@cloud.example/x", "ws://u@cloud.example/x",
                                           "ws:///x", ""));

// The authority ends only at "/", "?", "#" or the end: a port or host with bytes after it is
// refused rather than cut short, with the rest taken for the path.
TEST(CloudUrl, RefusesAnAuthorityWithTrailingBytes) {
  for (const char* text : {"ws://cloud.example:80x/ws", "wss://cloud.example:8a", "ws://[::1]x/",
                           "ws://a:b:c/", "wss://clow.0.910:00.0.9ud./xample"}) {
    auto url = parseCloudUrl(text);
    ASSERT_FALSE(url) << text << " gave target " << url->target;
    // Compares the whole message, so an address refused for some other reason also fails here.
    EXPECT_EQ(url.error().text(), "parse host url: invalid authority") << text;
  }
}

struct MethodCase {
  std::string in;
  std::string out;
};

class NormalizeMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(NormalizeMethod, TrimsAndDropsOnePrefix) {
  EXPECT_EQ(normalizeMethod(GetParam().in), GetParam().out) << "input \"" << GetParam().in << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizeMethod,
                         ::testing::Values(MethodCase{"chains.send", "send"},
                                           MethodCase{" chains.send ", "send"},
                                           MethodCase{"\tchains.send\n", "send"},
                                           MethodCase{"perception.route\u00a0", "perception.route"},
                                           MethodCase{"\u3000chains.send\u2003", "send"},
                                           MethodCase{"chains.\u00a0send", "\u00a0send"},
                                           MethodCase{"chains.chains.x", "chains.x"},
                                           MethodCase{"chains.", ""}, MethodCase{"  ", ""},
                                           MethodCase{"perception.route", "perception.route"},
                                           MethodCase{"file.download", "file.download"},
                                           MethodCase{"chain.send", "chain.send"},
                                           MethodCase{"xchains.send", "xchains.send"}));

// A URL that the dialler must refuse never reaches the network: the host sees no connection.
class RefusedUrlNeverDials : public CloudLinkTest,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedUrlNeverDials, DialReturnsAtOnce) {
  auto& fake = startCloudHost();
  std::string url = GetParam();
  url.replace(url.find("PORT"), 4, std::to_string(fake.port()));
  configure(url, "tok");

  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_), 1s);
  ASSERT_TRUE(ended) << "dialCloud did not return for " << url;
  EXPECT_FALSE(ended->error().text().empty());
  EXPECT_EQ(bridge_.cloud.connection(), nullptr);
  pumpFor(100ms);
  EXPECT_EQ(fake.tcpAccepts(), 0u) << url;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedUrlNeverDials,
                         ::testing::Values("http://127.0.0.1:PORT/ws", "ftp://127.0.0.1:PORT/ws",
                                           "localhost:PORT/ws", "ws://u:p@127.0.0.1:PORT/x",
                                           "https://127.0.0.1:PORT/ws"));

}  // namespace
}  // namespace orvane::test
