// How the cloud link reaches the cloud host on the networks it is deployed on: through a real
// HTTP proxy (Debian's tinyproxy) named by the environment or by "proxy_url", with and without
// credentials; past a proxy that refuses; directly when told so; trusting "ca_file"; past a
// silent first address; and never with a header that the configuration smuggled in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_dial.h"
#include "cloud/cloud_session.h"
#include "link_fixture.h"
#include "support/real_proxy.h"
#include "support/silent_address.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CloudRouteTest : public CloudLinkTest {
 protected:
  // Starts over from the defaults with `env` as the proxy variables, then applies `keys` with
  // the cloud host's address and token.
  void configureRoute(const std::string& url, const std::string& token, nlohmann::json keys,
                      ProxyEnvironment env = {}) {
    Config initial;
    initial.ProxyEnv = std::move(env);
    bridge_.config = ConfigStore(initial);
    keys["host_ws_url"] = url;
    keys["host_token"] = token;
    bridge_.config.update(keys.dump());
  }

  // The error of the first failed dial, from its WARN record.
  std::string firstDialError() {
    pumpUntil(
        [&] { return !logRecords("host ws disconnected, reconnecting immediately").empty(); });
    auto records = logRecords("host ws disconnected, reconnecting immediately");
    return records.empty() ? std::string("(no failed dial)") : records.front();
  }

  static std::string portOf(const FakeCloudHost& host) { return std::to_string(host.port()); }
};

TEST_F(CloudRouteTest, WssThroughTheProxyOfTheEnvironmentTrustingCaFile) {
  RealProxy proxy;
  auto& fake = startCloudHost({.tls = true});
  // The cloud host by name: only the proxy resolves it, and the certificate is checked
  // against it, not against the proxy.
  configureRoute("wss://localhost:" + portOf(fake) + "/ws", "route-token",
                 {{"ca_file", fake.caFile()}}, ProxyEnvironment{{{"https_proxy", proxy.url()}}});
  startCloudLoop();

  ASSERT_TRUE(fake.waitForMessage(FakeCloudHost::kindIs("register"))) << logText() << proxy.log();
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + portOf(fake) + " HTTP/1.1"), 1u)
      << proxy.log();
  const auto connected = logRecords("host ws connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_THAT(connected[0], HasSubstr("proxy=" + proxy.hostPort()));
  EXPECT_EQ(fake.handshakes()[0].header("X-Host-Token"), "route-token");
}

TEST_F(CloudRouteTest, ProxyUrlWithCredentialsOverTheEnvironment) {
  RealProxy proxy({"alice", "s3cret"});
  auto& fake = startCloudHost();
  // The environment names a proxy that is not there: proxy_url must win. The password is
  // percent-encoded in the URL ("%63" is "c") and goes out decoded.
  configureRoute(fake.url(), "route-token", {{"proxy_url", proxy.url("alice", "s3%63ret")}},
                 ProxyEnvironment{{{"http_proxy", "http://127.0.0.1:9"}}});
  startCloudLoop();

  ASSERT_TRUE(fake.waitForMessage(FakeCloudHost::kindIs("register"))) << logText() << proxy.log();
  EXPECT_EQ(proxy.requestsFor("CONNECT 127.0.0.1:" + portOf(fake)), 1u) << proxy.log();
}

TEST_F(CloudRouteTest, ARefusedConnectFailsTheDialNamingTheProxy) {
  RealProxy proxy({"alice", "s3cret"});
  auto& fake = startCloudHost();
  configureRoute(fake.url(), "route-token", {{"proxy_url", proxy.url("alice", "wr0ng-pw")}});
  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_));
  ASSERT_TRUE(ended);
  EXPECT_THAT(ended->error().text(),
              StartsWith("proxy " + proxy.hostPort() + " refused CONNECT: HTTP 4"));
  EXPECT_THAT(ended->error().text(), Not(HasSubstr("wr0ng-pw")));

  startCloudLoop();
  const std::string refused = firstDialError();
  EXPECT_THAT(refused, HasSubstr("err=\"proxy " + proxy.hostPort() + " refused CONNECT: HTTP 4"))
      << refused;
  // ... and the usual redial follows.
  EXPECT_TRUE(pumpUntil(
      [&] { return logRecords("host ws disconnected, reconnecting immediately").size() >= 2; }));
  EXPECT_EQ(fake.tcpAccepts(), 0u);
}

TEST_F(CloudRouteTest, DirectAndNoProxyBypassTheEnvironment) {
  // Each connection must outlast the dial's wait below, however slow the build.
  timings().readDeadline = 5s;
  auto& fake = startCloudHost();
  const ProxyEnvironment deadProxy{{{"http_proxy", "http://127.0.0.1:9"}}};
  for (const auto& [keys, env] : std::vector<std::pair<nlohmann::json, ProxyEnvironment>>{
           {{{"proxy_url", "direct"}}, deadProxy},
           {nlohmann::json::object(), ProxyEnvironment{{{"http_proxy", "http://127.0.0.1:9"},
                                                        {"no_proxy", "127.0.0.0/8"}}}}}) {
    const size_t before = fake.connectionCount();
    configureRoute(fake.url(), "route-token", keys, env);
    auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_), 200ms);
    EXPECT_FALSE(ended) << "the dial failed: " << (ended ? ended->error().text() : "");
    EXPECT_TRUE(fake.waitForConnection(before + 1)) << keys.dump();
    ASSERT_TRUE(pumpUntil([&] { return bridge_.cloud.connection() != nullptr; })) << logText();
    bridge_.cloud.connection()->close(Error("next case"));
    pumpUntil([&] { return bridge_.cloud.connection() == nullptr; });
  }
}

TEST_F(CloudRouteTest, AnUnusableProxyNeverDialsDirect) {
  auto& fake = startCloudHost();
  // Not even where no_proxy would keep the cloud host off the proxy.
  for (const ProxyEnvironment& env :
       {ProxyEnvironment{}, ProxyEnvironment{{{"no_proxy", "127.0.0.0/8"}}}}) {
    configureRoute(fake.url(), "route-token", {{"proxy_url", "socks4://u:hidden@127.0.0.1:1080"}},
                   env);
    auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error().text(),
              "proxy_url: unsupported proxy scheme \"socks4\" (want http, socks5 or socks5h)");
  }
  EXPECT_EQ(fake.tcpAccepts(), 0u);
}

TEST_F(CloudRouteTest, ATokenWithAControlCharacterIsNeverSent) {
  auto& fake = startCloudHost();
  configure(fake.url(), "t\r\nX-Evil: 1");
  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error().text(),
            "the token (CONNECTOR_HOST_TOKEN or host_token) holds a control character");
  EXPECT_EQ(fake.tcpAccepts(), 0u);
}

// The proxy's host and credentials go into the CONNECT request and its headers: one that holds
// a control character would add lines of its own. From the environment and from the
// configuration alike, the dial fails before anything is dialled, and the error does not show
// the value.
TEST_F(CloudRouteTest, AProxyThatWouldAddHeadersIsNeverUsed) {
  auto& fake = startCloudHost();
  struct Case {
    nlohmann::json keys;
    ProxyEnvironment env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::object(),
       ProxyEnvironment{{{"http_proxy", "http://u:p%0d%0aX-Evil:%201@127.0.0.1:9"}}},
       "http_proxy: the proxy credentials hold a control character"},
      {nlohmann::json::object(),
       ProxyEnvironment{{{"http_proxy", "http://proxy%0d%0aX-Evil.test:9"}}},
       "http_proxy: the proxy host holds a control character"},
      {{{"proxy_url", "http://u%0aX-Evil:p@127.0.0.1:9"}},
       {},
       "proxy_url: the proxy credentials hold a control character"},
      {{{"proxy_url", "http://proxy%0d%0aX-Evil.test:9"}},
       {},
       "proxy_url: the proxy host holds a control character"},
      // An address with more after it is no host at all (and never the address alone).
      {{{"proxy_url", "http://127.0.0.1%0d%0aX-Evil:9"}},
       {},
       "proxy_url: not a proxy URL (invalid authority)"},
      // Not percent-encoded, it is no URL at all.
      {{{"proxy_url", "http://u:p\r\nX-Evil: 1@127.0.0.1:9"}}, {}, "proxy_url: not a proxy URL ("},
  };
  for (const Case& c : cases) {
    configureRoute(fake.url(), "route-token", c.keys, c.env);
    auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_));
    ASSERT_TRUE(ended) << c.error;
    ASSERT_FALSE(*ended) << c.error;
    EXPECT_THAT(ended->error().text(), StartsWith(c.error));
    EXPECT_THAT(ended->error().text(), Not(HasSubstr("X-Evil")));
  }
  EXPECT_EQ(fake.tcpAccepts(), 0u);
}

TEST_F(CloudRouteTest, AnUnreadableCaFileFailsTheDial) {
  auto& fake = startCloudHost({.tls = true});
  configureRoute(fake.url(), "route-token", {{"ca_file", "/nonexistent/ca.pem"}});
  auto ended = runTask(runCloudConnection(bridge_.cloud, *bridge_.address(), stop_));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error().text(), "ca_file: open /nonexistent/ca.pem: no such file or directory");
  EXPECT_EQ(fake.tcpAccepts(), 0u);
}

// The real dial, to a name whose first address never answers (a network that drops it): the
// cloud host's own name, and the proxy's. Each dial comes up after about one attempt delay,
// far inside the 15 s limit that a dial waiting on the silent address would use up.
TEST_F(CloudRouteTest, ASilentFirstAddressCostsTheDialOneAttemptDelay) {
  auto& fake = startCloudHost({.tls = true});
  RealProxy proxy;
  // Silent twins on the live ports, first in each name's list.
  SilentAddress silentCloud("127.0.0.2", fake.port());
  SilentAddress silentProxy("127.0.0.2", proxy.port());
  const PinnedAddresses pinned = {{"localhost", {"127.0.0.2", "127.0.0.1"}},
                                  {"proxy.test", {"127.0.0.2", "127.0.0.1"}}};
  struct Case {
    std::string name;
    std::string proxyUrl;
    std::string connected;  // the connected step's detail
  };
  const std::vector<Case> cases = {
      {"the cloud host's", "direct", "127.0.0.1:" + portOf(fake) + ", attempt 2 of 2 addresses"},
      // The proxy resolves the cloud host's name itself.
      {"the proxy's", "http://proxy.test:" + std::to_string(proxy.port()),
       proxy.hostPort() + " (the proxy), attempt 2 of 2 addresses"},
  };
  auto url = parseCloudUrl("wss://localhost:" + portOf(fake) + "/ws");
  ASSERT_TRUE(url) << url.error().text();
  for (const Case& c : cases) {
    auto route = roadTo(url->address(), {c.proxyUrl, fake.caFile(), {}, pinned});
    ASSERT_TRUE(route) << c.name << ": " << route.error().text();
    std::vector<DialStep> steps;
    const auto started = std::chrono::steady_clock::now();
    // The fixture's stop signal: it outlives the dial's watch, which ends after the dial.
    auto dialed =
        runTask(dialCloudConnection(io_.get_executor(), *url, "route-token", *route, 15s, stop_,
                                    [&steps](const DialStep& step) { steps.push_back(step); }),
                5s);
    ASSERT_TRUE(dialed) << c.name << ": the dial did not end";
    ASSERT_TRUE(*dialed) << c.name << ": " << dialed->error().text() << proxy.log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(std::chrono::milliseconds(5s)))
        << c.name;
    std::vector<std::string> connected;
    for (const DialStep& step : steps) {
      if (step.kind == DialStep::Kind::connected) connected.push_back(step.detail);
    }
    EXPECT_THAT(connected, ::testing::ElementsAre(c.connected)) << c.name;
    (**dialed)->close(Error("next case"));
  }
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + portOf(fake)), 1u) << proxy.log();
  EXPECT_TRUE(fake.waitForConnection(2));
}

}  // namespace
}  // namespace orvane::test
