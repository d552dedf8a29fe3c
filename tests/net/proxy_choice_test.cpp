// The proxy decision, as a table of cases: each row is decided by chooseProxy and by libcurl
// 7.88 itself from the same variables ("proxy_url" given to curl as CURLOPT_PROXY), so that the
// upload (curl) and the WebSocket (ours) would agree even if the upload were left to curl. The
// rows where curl decides otherwise on purpose are marked, and checked to differ still.
#include "net/proxy_choice.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "support/scoped_env.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ProxyCase {
  std::string name;
  std::string url;  // the service: "https://host/" or "http://host/"
  std::map<std::string, std::string, std::less<>> env;
  std::string proxyUrl;            // the "proxy_url" setting
  std::optional<std::string> via;  // host:port of the proxy chosen; nullopt: direct
  std::string reason;
  // libcurl 7.88 decides otherwise, on purpose (README's Networks section says where).
  bool curlDiffers = false;
};

constexpr const char* kProxyA = "http://10.9.9.1:3128";
constexpr const char* kProxyB = "http://10.9.9.2:3128";

const std::vector<ProxyCase>& proxyCases() {
  static const std::vector<ProxyCase> cases = {
      {"nothing set", "https://cloud.test/", {}, "", std::nullopt, "no proxy variable set"},
      {"https_proxy for https",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"https_proxy before HTTPS_PROXY",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"HTTPS_PROXY", kProxyB}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"HTTPS_PROXY for https",
       "https://cloud.test/",
       {{"HTTPS_PROXY", kProxyB}},
       "",
       "10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"https before all_proxy",
       "https://cloud.test/",
       {{"all_proxy", kProxyA}, {"HTTPS_PROXY", kProxyB}},
       "",
       "10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"all_proxy for https",
       "https://cloud.test/",
       {{"all_proxy", kProxyA}},
       "",
       "10.9.9.1:3128",
       "from all_proxy"},
      {"ALL_PROXY last",
       "https://cloud.test/",
       {{"ALL_PROXY", kProxyB}},
       "",
       "10.9.9.2:3128",
       "from ALL_PROXY"},
      {"http_proxy not for https",
       "https://cloud.test/",
       {{"http_proxy", kProxyA}},
       "",
       std::nullopt,
       "no proxy variable set"},
      {"http_proxy for http",
       "http://cloud.test/",
       {{"http_proxy", kProxyA}},
       "",
       "10.9.9.1:3128",
       "from http_proxy"},
      {"HTTP_PROXY never read",
       "http://cloud.test/",
       {{"HTTP_PROXY", kProxyA}},
       "",
       std::nullopt,
       "no proxy variable set"},
      {"https_proxy not for http",
       "http://cloud.test/",
       {{"https_proxy", kProxyA}},
       "",
       std::nullopt,
       "no proxy variable set"},
      {"all_proxy for http",
       "http://cloud.test/",
       {{"HTTP_PROXY", kProxyB}, {"all_proxy", kProxyA}},
       "",
       "10.9.9.1:3128",
       "from all_proxy"},
      {"empty counts as unset",
       "https://cloud.test/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", kProxyB}},
       "",
       "10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"no scheme is http, port 1080 by default",
       "https://cloud.test/",
       {{"https_proxy", "10.9.9.1"}},
       "",
       "10.9.9.1:1080",
       "from https_proxy"},
      {"no_proxy exact",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"no_proxy suffix on a label",
       "https://eu.cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"no_proxy not mid-label",
       "https://mycloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "cloud.test"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy leading dot",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", ".cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \".cloud.test\""},
      {"no_proxy case",
       "https://Cloud.TEST/",
       {{"https_proxy", kProxyA}, {"no_proxy", "cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"no_proxy list with blanks and commas",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "a.test, b.test\tcloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"no_proxy lone star",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "*"}},
       "",
       std::nullopt,
       "no_proxy matches \"*\""},
      {"no_proxy star in a list is a name",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "a.test,*"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"NO_PROXY when no_proxy unset",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"NO_PROXY", "cloud.test"}},
       "",
       std::nullopt,
       "NO_PROXY matches \"cloud.test\""},
      {"no_proxy before NO_PROXY",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"no_proxy", "other.test"}, {"NO_PROXY", "cloud.test"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy CIDR for an address",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.0.0.0/8"}},
       "",
       std::nullopt,
       "no_proxy matches \"10.0.0.0/8\""},
      {"no_proxy CIDR outside",
       "https://11.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.0.0.0/8"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy address exact",
       "https://127.0.0.1/",
       {{"https_proxy", kProxyA}, {"no_proxy", "localhost,127.0.0.1"}},
       "",
       std::nullopt,
       "no_proxy matches \"127.0.0.1\""},
      {"no_proxy name never matches an address",
       "https://127.0.0.1/",
       {{"https_proxy", kProxyA}, {"no_proxy", "localhost"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy IPv6 exact",
       "https://[::1]/",
       {{"https_proxy", kProxyA}, {"no_proxy", "::1"}},
       "",
       std::nullopt,
       "no_proxy matches \"::1\""},
      // curl 7.88 compares an IPv6 literal as a name, so its CIDR entries never match there;
      // ours do, as they do for IPv4 and in later curl.
      {"no_proxy IPv6 CIDR",
       "https://[fd00::5]/",
       {{"https_proxy", kProxyA}, {"no_proxy", "fd00::/8"}},
       "",
       std::nullopt,
       "no_proxy matches \"fd00::/8\"",
       true},
      // ... and as text, so another spelling of the same address does not match either.
      {"no_proxy IPv6 spelled otherwise",
       "https://[fd00::5]/",
       {{"https_proxy", kProxyA}, {"no_proxy", "fd00:0:0::5"}},
       "",
       std::nullopt,
       "no_proxy matches \"fd00:0:0::5\"",
       true},
      // A prefix that is not a number of bits up to the width matches nothing. curl agrees for
      // one too long to read and for a sign...
      {"no_proxy CIDR prefix too long to read",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.1.2.3/99999999999999999999"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy CIDR prefix with a sign",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.1.2.3/-8"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy"},
      // ... but reads one that is no number at all as the whole address.
      {"no_proxy CIDR prefix not a number",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.1.2.3/abc"}},
       "",
       "10.9.9.1:3128",
       "from https_proxy",
       true},
      // An unusable variable is never read when no_proxy keeps the host off it, as for curl.
      {"an unusable variable yields to no_proxy",
       "https://cloud.test/",
       {{"https_proxy", "socks5://10.9.9.1:1080"}, {"no_proxy", "cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"proxy_url over the environment",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}},
       kProxyB,
       "10.9.9.2:3128",
       "from proxy_url"},
      {"proxy_url for plain too",
       "http://cloud.test/",
       {},
       kProxyB,
       "10.9.9.2:3128",
       "from proxy_url"},
      {"proxy_url still yields to no_proxy",
       "https://cloud.test/",
       {{"no_proxy", "cloud.test"}},
       kProxyB,
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      {"direct over the environment",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}},
       "direct",
       std::nullopt,
       "proxy_url is \"direct\""},
  };
  return cases;
}

ServiceAddress serviceOf(const std::string& url) {
  auto address = parseHttpUrl(url);
  EXPECT_TRUE(address) << url;
  return address ? *address : ServiceAddress{};
}

TEST(ProxyDecision, TableOfCases) {
  for (const ProxyCase& c : proxyCases()) {
    auto choice = chooseProxy(serviceOf(c.url), c.proxyUrl, ProxyEnvironment{c.env});
    ASSERT_TRUE(choice) << c.name << ": " << choice.error().text();
    EXPECT_EQ(choice->reason, c.reason) << c.name;
    if (c.via) {
      ASSERT_TRUE(choice->server) << c.name;
      EXPECT_EQ(choice->server->hostPort(), *c.via) << c.name;
    } else {
      EXPECT_FALSE(choice->server) << c.name;
    }
  }
}

// ---- libcurl's own decision: where it would connect first, for the same variables ----

const char* const kCurlVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// The first address curl opens a socket to; the socket is refused, so nothing leaves.
curl_socket_t recordTarget(void* seen, curlsocktype, curl_sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  auto* target = static_cast<std::string*>(seen);
  if (target->empty()) *target = std::string(text) + ":" + std::to_string(port);
  return CURL_SOCKET_BAD;
}

// "host:port" of the proxy curl would use for `url` under `env` and, when set, `proxyUrl` as
// CURLOPT_PROXY ("direct" as the empty one, which means none), or nullopt when it would
// connect directly. Names resolve to an address outside the proxies' so that the two differ.
std::optional<std::string> curlsChoice(const std::string& url,
                                       const std::map<std::string, std::string, std::less<>>& env,
                                       const std::string& proxyUrl) {
  std::vector<std::unique_ptr<test::ScopedEnv>> variables;
  for (const char* name : kCurlVariables) {
    auto it = env.find(name);
    variables.push_back(std::make_unique<test::ScopedEnv>(
        name, it != env.end() ? std::optional(it->second) : std::nullopt));
  }
  CURL* curl = curl_easy_init();
  curl_slist* resolve = nullptr;
  for (const char* name : {"cloud.test", "eu.cloud.test", "mycloud.test", "Cloud.TEST"}) {
    for (const char* port : {"80", "443"}) {
      resolve = curl_slist_append(resolve, (std::string(name) + ":" + port + ":10.7.7.7").c_str());
    }
  }
  std::string target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!proxyUrl.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl == kDirect ? "" : proxyUrl.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &recordTarget);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &target);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolve);
  if (target.starts_with("10.9.9.")) return target;
  return std::nullopt;
}

TEST(ProxyDecision, AgreesWithLibcurl) {
  for (const ProxyCase& c : proxyCases()) {
    auto ours = chooseProxy(serviceOf(c.url), c.proxyUrl, ProxyEnvironment{c.env});
    ASSERT_TRUE(ours) << c.name;
    const std::optional<std::string> oursVia =
        ours->server ? std::optional(ours->server->hostPort()) : std::nullopt;
    if (c.curlDiffers) {
      EXPECT_NE(oursVia, curlsChoice(c.url, c.env, c.proxyUrl)) << c.name << ": curl agrees now";
    } else {
      EXPECT_EQ(oursVia, curlsChoice(c.url, c.env, c.proxyUrl)) << c.name;
    }
  }
}

TEST(ProxyDecision, NoProxyEntries) {
  struct Case {
    std::string host;
    std::string list;
    std::optional<std::string> entry;
  };
  const std::vector<Case> cases = {
      {"cloud.test", "", std::nullopt},
      {"cloud.test", " *", std::nullopt},  // only a lone star is a wildcard
      {"cloud.test.", "cloud.test", "cloud.test"},
      {"cloud.test", "cloud.test.", "cloud.test."},
      {"cloud.test", ",,, cloud.test ,,", "cloud.test"},
      {"test", "cloud.test", std::nullopt},
      {"10.1.2.3", "10.1.2.3/32", "10.1.2.3/32"},
      {"10.1.2.3", "10.1.2.0/24", "10.1.2.0/24"},
      {"10.1.3.3", "10.1.2.0/24", std::nullopt},
      {"10.1.2.3", "10.1.2.0/33", std::nullopt},
      {"10.1.2.3", "0.0.0.0/0", std::nullopt},  // 0 bits reads as all 32, as in curl
      {"10.1.2.3", "10.1.2.3/0", "10.1.2.3/0"},
      // A prefix that is not a number of bits up to the width matches nothing.
      {"10.1.2.3", "10.1.2.3/99999999999999999999", std::nullopt},
      {"10.1.2.3", "10.1.2.3/-8", std::nullopt},
      {"10.1.2.3", "10.1.2.3/+8", std::nullopt},
      {"10.1.2.3", "10.1.2.3/8x", std::nullopt},
      {"10.1.2.3", "10.1.2.3/", std::nullopt},
      {"fd00::5", "fd00::/99999999999999999999", std::nullopt},
      {"fd00::5", "fd00::/129", std::nullopt},
      {"fd00::5", "fd00::/16", "fd00::/16"},
      {"fd01::5", "fd00::/16", std::nullopt},
      {"fd00::5", "fd00::5", "fd00::5"},
      {"::1", "localhost", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(noProxyEntryFor(c.host, c.list), c.entry)
        << c.host << " against \"" << c.list << "\"";
  }
}

TEST(ProxyDecision, UnusableProxiesAreErrorsThatShowNoSecret) {
  const ServiceAddress cloud{true, "cloud.test", "443"};
  struct Case {
    std::string proxyUrl;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"socks5://user:hunter2@10.9.9.1:1080",
       "proxy_url: unsupported proxy scheme \"socks5\" (want http)"},
      {"https://10.9.9.1:3128", "proxy_url: unsupported proxy scheme \"https\" (want http)"},
      {"user:hunter2@host://x", "proxy_url: unsupported proxy scheme (want http)"},
      {"http://", "proxy_url: the proxy URL has no host"},
      {"http://user:hunter2@", "proxy_url: the proxy URL has no host"},
      {"http://10.9.9.1:99999", "proxy_url: invalid proxy port"},
      {"http://10.9.9.1:0", "proxy_url: invalid proxy port"},
      {"http://user:hunter2%0d%0aX-Evil:%201@10.9.9.1:3128",
       "proxy_url: the proxy credentials hold a control character"},
      {"http://evil%0d%0aX:3128", "proxy_url: the proxy host holds a control character"},
      // Boost.URL alone would read 10.9.9.1 on the default port, the rest as a path.
      {"http://10.9.9.1x:3128", "proxy_url: not a proxy URL (invalid authority)"},
      {"http://user:hunter2@10.9.9.1%0d%0aX:3128",
       "proxy_url: not a proxy URL (invalid authority)"},
  };
  // Whether or not no_proxy would keep the cloud host off the proxy: the setting is wrong
  // either way, and never quietly left unused.
  const std::vector<ProxyEnvironment> environments = {
      {}, ProxyEnvironment{{{"no_proxy", "cloud.test"}}}, ProxyEnvironment{{{"NO_PROXY", "*"}}}};
  for (const Case& c : cases) {
    for (const ProxyEnvironment& environment : environments) {
      auto choice = chooseProxy(cloud, c.proxyUrl, environment);
      ASSERT_FALSE(choice) << c.proxyUrl;
      EXPECT_EQ(choice.error().text(), c.error) << c.proxyUrl;
      EXPECT_THAT(choice.error().text(), Not(HasSubstr("hunter2")));
    }
  }
  // From the environment, the error names the variable.
  auto fromEnv = chooseProxy(cloud, "", ProxyEnvironment{{{"https_proxy", "socks5h://p:1"}}});
  ASSERT_FALSE(fromEnv);
  EXPECT_EQ(fromEnv.error().text(),
            "https_proxy: unsupported proxy scheme \"socks5h\" (want http)");
}

TEST(ProxyDecision, CredentialsArePercentDecodedAndMasked) {
  const ServiceAddress cloud{true, "cloud.test", "443"};
  auto choice = chooseProxy(cloud, "http://al%40ice:p%3Ass%20word@[fd00::1]:8080/", {});
  ASSERT_TRUE(choice) << choice.error().text();
  ASSERT_TRUE(choice->server);
  EXPECT_EQ(choice->server->host, "fd00::1");
  EXPECT_EQ(choice->server->hostPort(), "[fd00::1]:8080");
  EXPECT_TRUE(choice->server->hasCredentials);
  EXPECT_EQ(choice->server->user, "al@ice");
  EXPECT_EQ(choice->server->password, "p:ss word");

  // Whatever the scheme: a proxy URL that cannot be used may still end up in a log.
  const auto secrets =
      proxySecrets("http://al%40ice:p%3Ass%20word@[fd00::1]:8080/",
                   ProxyEnvironment{{{"https_proxy", "http://bob:env-secret@10.9.9.1:3128"},
                                     {"HTTPS_PROXY", "https://carol:tls-secret@10.9.9.2"},
                                     {"all_proxy", "SOCKS5://dave:socks%21secret@10.9.9.3:1080"},
                                     {"http_proxy", "erin:bare-secret@10.9.9.4"}}});
  for (const char* secret :
       {"p:ss word", "p%3Ass%20word", "al%40ice:p%3Ass%20word", "env-secret", "tls-secret",
        "carol:tls-secret", "socks!secret", "socks%21secret", "bare-secret"}) {
    EXPECT_THAT(secrets, ::testing::Contains(secret));
  }
  // The credentials as "Proxy-Authorization: Basic" carries them.
  for (const char* credentials : {"al@ice:p:ss word", "bob:env-secret", "dave:socks!secret"}) {
    EXPECT_THAT(secrets, ::testing::Contains(encodeBase64(credentials)));
  }
}

}  // namespace
}  // namespace orvane
