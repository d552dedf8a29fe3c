// The real binary on the networks it is deployed on: behind an HTTP proxy or a SOCKS5 proxy
// that is the only way out (a real tinyproxy, a real microsocks), named by the environment or
// by the configuration, for both links; and never sending a header that the environment or a
// configuration update smuggled into the token or the proxy.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/upload_server.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/real_proxy.h"
#include "support/real_socks_proxy.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSmuggled[] = "t\r\nX-Evil: 1";

TEST(NetworksE2e, WssBehindTheProxyOfTheEnvironment) {
  RealProxy proxy;
  FakeCloudHost host({.tls = true, .autoPong = true});
  const std::string url = "wss://localhost:" + std::to_string(host.port()) + "/ws";
  ConnectorProcess proc({.env = {{"CONNECTOR_HOST_WS_URL", url},
                                 {"CONNECTOR_HOST_TOKEN", "net-token"},
                                 {"SSL_CERT_FILE", host.caFile()},
                                 {"https_proxy", proxy.url()},
                                 {"no_proxy", "example.test"}}});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
  EXPECT_EQ(proxy.requestsFor("CONNECT localhost:" + std::to_string(host.port())), 1u)
      << proxy.log();
  auto connected = proc.waitForRecord("host ws connected");
  ASSERT_TRUE(connected);
  EXPECT_THAT(proc.logText(), HasSubstr("proxy=" + proxy.hostPort()));
}

// Both links through a SOCKS5 proxy, named either way: socks5h from the environment (the
// proxy looks the cloud host's name up) and socks5 with a user and password from the bus's
// configuration (the connector looks it up). The WebSocket comes up through it, and so does
// an attachment's upload, over TLS with the same trust.
TEST(NetworksE2e, BothLinksThroughASocksProxy) {
  struct Case {
    const char* name;
    bool credentials;
    bool fromEnvironment;
    const char* scheme;
  };
  const Case cases[] = {
      {"socks5h from all_proxy", false, true, "socks5h"},
      {"socks5 with a user and password from proxy_url", true, false, "socks5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealSocksProxy proxy =
        c.credentials ? RealSocksProxy({"sockuser", "s0cks-pw"}) : RealSocksProxy();
    const std::string proxyUrl =
        c.credentials ? proxy.url(c.scheme, "sockuser", "s0cks-pw") : proxy.url(c.scheme);
    FakeCloudHost host({.tls = true, .autoPong = true});
    UploadServer uploads(
        [](const ReceivedUpload&) {
          return UploadServer::Answer{200, R"({"success":true,"cdn_url":"https://cdn.test/s"})"};
        },
        true, host.authority());
    std::map<std::string, std::string> env = {{"SSL_CERT_FILE", host.caFile()}};
    if (c.fromEnvironment) env["all_proxy"] = proxyUrl;
    ConnectorProcess proc({.env = env});
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    json settings = {{"host_ws_url", "wss://localhost:" + std::to_string(host.port()) + "/ws"},
                     {"host_token", "net-token"},
                     {"upload_url", uploads.url("localhost")},
                     {"upload_password", "up-pw"}};
    if (!c.fromEnvironment) settings["proxy_url"] = proxyUrl;
    ASSERT_TRUE(proc.writeFrame(json{{"jsonrpc", "2.0"},
                                     {"kind", "REQUEST"},
                                     {"id", "cfg-1"},
                                     {"method", "plugin.config.update"},
                                     {"params", settings}}));
    ASSERT_TRUE(host.waitForMessage(FakeCloudHost::kindIs("register"))) << proc.logText();
    auto connected = proc.waitForRecord("host ws connected");
    ASSERT_TRUE(connected) << proc.logText();
    EXPECT_EQ(connected->get("proxy"), proxy.hostPort());

    TempDir files("orvane-socks-e2e");
    const std::string attachment = files.write("note.txt", "through socks").string();
    ASSERT_TRUE(proc.writeFrame(
        json{{"jsonrpc", "2.0"},
             {"kind", "REQUEST"},
             {"id", "t1"},
             {"method", "transmission.send"},
             {"params",
              {{"to", "chat"},
               {"message", {{"parts", {{{"type", "file"}, {"file_path", attachment}}}}}}}}}));
    ASSERT_TRUE(proc.readFrameWhere([](const Frame& f) { return f.id() == "t1"; }))
        << proc.logText();
    ASSERT_EQ(uploads.uploads().size(), 1u) << proc.logText();
    EXPECT_THAT(proc.logText(), Not(HasSubstr("s0cks-pw")));
  }
}

// A SOCKS5 proxy that cannot reach the cloud host says so, and the link is dialled again.
TEST(NetworksE2e, ARefusingSocksProxyIsNamedAndRedialled) {
  RealSocksProxy proxy;
  ConnectorProcess proc({.env = {{"CONNECTOR_HOST_WS_URL", "ws://127.0.0.1:9/ws"},
                                 {"CONNECTOR_HOST_TOKEN", "net-token"},
                                 {"all_proxy", proxy.url("socks5")}}});
  ASSERT_TRUE(proc.answerHello()) << proc.logText();
  for (size_t attempt = 0; attempt < 2; ++attempt) {
    auto failed =
        proc.waitForRecord("host ws disconnected, reconnecting immediately", 10s, attempt);
    ASSERT_TRUE(failed) << proc.logText();
    EXPECT_EQ(failed->get("err"),
              "proxy " + proxy.hostPort() + " refused CONNECT: SOCKS5 reply 5, connection refused");
  }
}

// The token is a header value: one that holds a line break would add headers of its own. It
// is refused before anything is dialled, from the environment and from the bus alike, and the
// error does not show it.
TEST(NetworksE2e, ATokenThatWouldAddHeadersIsNeverSent) {
  FakeCloudHost host;
  {
    ConnectorProcess proc(
        {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", kSmuggled}}});
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    auto failed = proc.waitForRecord("host ws disconnected, reconnecting immediately");
    ASSERT_TRUE(failed) << proc.logText();
    EXPECT_THAT(proc.logText(), HasSubstr("holds a control character"));
    EXPECT_THAT(proc.logText(), Not(HasSubstr("X-Evil")));
  }
  {
    ConnectorProcess proc;
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    ASSERT_TRUE(proc.writeFrame(
        json{{"jsonrpc", "2.0"},
             {"kind", "REQUEST"},
             {"id", "cfg-1"},
             {"method", "plugin.config.update"},
             {"params", {{"host_ws_url", host.url()}, {"host_token", kSmuggled}}}}));
    auto failed = proc.waitForRecord("host ws disconnected, reconnecting immediately", 10s);
    ASSERT_TRUE(failed) << proc.logText();
    EXPECT_THAT(proc.logText(), HasSubstr("holds a control character"));
    EXPECT_THAT(proc.logText(), Not(HasSubstr("X-Evil")));
  }
  EXPECT_EQ(host.tcpAccepts(), 0u);
  EXPECT_TRUE(host.handshakes().empty());
}

// The proxy's host and credentials go into the CONNECT request: one that holds a line break
// would add headers of its own. From the environment and from the bus alike, no dial is made,
// and the log says why without showing the value.
TEST(NetworksE2e, AProxyThatWouldAddHeadersIsNeverUsed) {
  FakeCloudHost host;
  struct Case {
    std::map<std::string, std::string> env;
    json update;  // params of a configuration update from the bus, when not null
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"CONNECTOR_HOST_WS_URL", host.url()},
        {"CONNECTOR_HOST_TOKEN", "net-token"},
        {"http_proxy", "http://u:p%0d%0aX-Evil:%201@127.0.0.1:9"}},
       nullptr,
       "http_proxy: the proxy credentials hold a control character"},
      {{},
       {{"host_ws_url", host.url()},
        {"host_token", "net-token"},
        {"proxy_url", "http://proxy%0d%0aX-Evil.test:3128"}},
       "proxy_url: the proxy host holds a control character"},
  };
  for (const Case& c : cases) {
    ConnectorProcess proc({.env = c.env});
    ASSERT_TRUE(proc.answerHello()) << proc.logText();
    if (!c.update.is_null()) {
      ASSERT_TRUE(proc.writeFrame(json{{"jsonrpc", "2.0"},
                                       {"kind", "REQUEST"},
                                       {"id", "cfg-1"},
                                       {"method", "plugin.config.update"},
                                       {"params", c.update}}));
    }
    auto failed = proc.waitForRecord("host ws disconnected, reconnecting immediately", 10s);
    ASSERT_TRUE(failed) << proc.logText();
    EXPECT_THAT(proc.logText(), HasSubstr(c.error));
    EXPECT_THAT(proc.logText(), Not(HasSubstr("X-Evil")));
  }
  EXPECT_EQ(host.tcpAccepts(), 0u);
}

}  // namespace
}  // namespace orvane::test
