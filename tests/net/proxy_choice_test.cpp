// The proxy decision, as a table of cases: each row is decided by chooseProxy and by libcurl
// 7.88 itself from the same variables ("proxy_url" given to curl as CURLOPT_PROXY), so that the
// upload (curl) and the WebSocket (ours) would agree even if the upload were left to curl. The
// rows where curl decides otherwise on purpose are marked, and checked to differ still.
#include "net/proxy_choice.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text/base64.h"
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
  std::optional<std::string> via;  // kind://host:port of the proxy chosen; nullopt: direct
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
       "http://10.9.9.1:3128",
       "from https_proxy"},
      {"https_proxy before HTTPS_PROXY",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}, {"HTTPS_PROXY", kProxyB}},
       "",
       "http://10.9.9.1:3128",
       "from https_proxy"},
      {"HTTPS_PROXY for https",
       "https://cloud.test/",
       {{"HTTPS_PROXY", kProxyB}},
       "",
       "http://10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"https before all_proxy",
       "https://cloud.test/",
       {{"all_proxy", kProxyA}, {"HTTPS_PROXY", kProxyB}},
       "",
       "http://10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"all_proxy for https",
       "https://cloud.test/",
       {{"all_proxy", kProxyA}},
       "",
       "http://10.9.9.1:3128",
       "from all_proxy"},
      {"ALL_PROXY last",
       "https://cloud.test/",
       {{"ALL_PROXY", kProxyB}},
       "",
       "http://10.9.9.2:3128",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
       "from all_proxy"},
      {"empty counts as unset",
       "https://cloud.test/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", kProxyB}},
       "",
       "http://10.9.9.2:3128",
       "from HTTPS_PROXY"},
      {"no scheme is http, port 1080 by default",
       "https://cloud.test/",
       {{"https_proxy", "10.9.9.1"}},
       "",
       "http://10.9.9.1:1080",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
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
       "http://10.9.9.1:3128",
       "from https_proxy"},
      {"no_proxy CIDR prefix with a sign",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.1.2.3/-8"}},
       "",
       "http://10.9.9.1:3128",
       "from https_proxy"},
      // ... but reads one that is no number at all as the whole address.
      {"no_proxy CIDR prefix not a number",
       "https://10.1.2.3/",
       {{"https_proxy", kProxyA}, {"no_proxy", "10.1.2.3/abc"}},
       "",
       "http://10.9.9.1:3128",
       "from https_proxy",
       true},
      // An unusable variable is never read when no_proxy keeps the host off it, as for curl.
      {"an unusable variable yields to no_proxy",
       "https://cloud.test/",
       {{"https_proxy", "socks4://10.9.9.1:1080"}, {"no_proxy", "cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \"cloud.test\""},
      // SOCKS5 from the same variables, named by the scheme.
      {"socks5 from https_proxy",
       "https://cloud.test/",
       {{"https_proxy", "socks5://10.9.9.1:1080"}, {"HTTPS_PROXY", kProxyB}},
       "",
       "socks5://10.9.9.1:1080",
       "from https_proxy"},
      {"socks5h from ALL_PROXY, port 1080 by default",
       "https://cloud.test/",
       {{"ALL_PROXY", "socks5h://10.9.9.2"}},
       "",
       "socks5h://10.9.9.2:1080",
       "from ALL_PROXY"},
      {"socks5h for http from http_proxy",
       "http://cloud.test/",
       {{"http_proxy", "socks5h://u:p@10.9.9.1:1081"}, {"all_proxy", kProxyB}},
       "",
       "socks5h://10.9.9.1:1081",
       "from http_proxy"},
      {"the scheme without regard to case",
       "https://cloud.test/",
       {{"all_proxy", "SOCKS5H://10.9.9.1:1080"}},
       "",
       "socks5h://10.9.9.1:1080",
       "from all_proxy"},
      {"HTTP_PROXY never read, not for SOCKS either",
       "http://cloud.test/",
       {{"HTTP_PROXY", "socks5h://10.9.9.1:1080"}},
       "",
       std::nullopt,
       "no proxy variable set"},
      {"no_proxy keeps a host off a SOCKS proxy",
       "https://eu.cloud.test/",
       {{"all_proxy", "socks5h://10.9.9.1:1080"}, {"no_proxy", ".cloud.test"}},
       "",
       std::nullopt,
       "no_proxy matches \".cloud.test\""},
      {"socks5 proxy_url over the environment",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}},
       "socks5://al%40ice:pw@10.9.9.2:1080",
       "socks5://10.9.9.2:1080",
       "from proxy_url"},
      {"socks5h proxy_url still yields to no_proxy",
       "https://10.1.2.3/",
       {{"no_proxy", "10.0.0.0/8"}},
       "socks5h://10.9.9.2:1080",
       std::nullopt,
       "no_proxy matches \"10.0.0.0/8\""},
      {"proxy_url over the environment",
       "https://cloud.test/",
       {{"https_proxy", kProxyA}},
       kProxyB,
       "http://10.9.9.2:3128",
       "from proxy_url"},
      {"proxy_url for plain too",
       "http://cloud.test/",
       {},
       kProxyB,
       "http://10.9.9.2:3128",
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

// "kind://host:port" of the proxy chosen, the way the table writes it.
std::optional<std::string> chosenVia(const ProxyChoice& choice) {
  if (!choice.server) return std::nullopt;
  return std::string(schemeOf(choice.server->kind)) + "://" + choice.server->hostPort();
}

TEST(ProxyDecision, TableOfCases) {
  for (const ProxyCase& c : proxyCases()) {
    auto choice = chooseProxy(serviceOf(c.url), c.proxyUrl, ProxyEnvironment{c.env});
    ASSERT_TRUE(choice) << c.name << ": " << choice.error().text();
    EXPECT_EQ(choice->reason, c.reason) << c.name;
    EXPECT_EQ(chosenVia(*choice), c.via) << c.name;
  }
}

// ---- libcurl's own decision: where it would connect first, and what it would say there ----

const char* const kCurlVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// Up to `size` bytes from `fd`, waiting at most 3 s for them; 0 at the end or the wait's.
size_t receiveWithin3s(int fd, unsigned char* into, size_t size) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 3000) != 1) return 0;
  const ssize_t got = ::recv(fd, into, size, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// Stands in for whichever proxy curl dials: curl's socket to a proxy address (10.9.9.x) is
// connected to this loopback listener instead, and what curl sends first tells which kind of
// proxy it took: a SOCKS5 greeting and then, once answered, a CONNECT to an address (socks5) or
// a name (socks5h); anything else is HTTP. A socket to any other address is refused, so
// nothing leaves.
class CurlProxyProbe {
 public:
  CurlProxyProbe() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    address_ = address;
  }
  ~CurlProxyProbe() {
    if (server_.joinable()) server_.join();
    ::close(listener_);
  }
  CurlProxyProbe(const CurlProxyProbe&) = delete;
  CurlProxyProbe& operator=(const CurlProxyProbe&) = delete;

  static curl_socket_t open(void* self, curlsocktype, curl_sockaddr* address) {
    auto* probe = static_cast<CurlProxyProbe*>(self);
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
    if (!probe->target_.empty()) return CURL_SOCKET_BAD;
    probe->target_ = std::string(text) + ":" + std::to_string(port);
    if (!probe->target_.starts_with("10.9.9.")) return CURL_SOCKET_BAD;
    // curl 7.88.1 calls connect() even on a socket its option callback calls connected; one
    // whose non-blocking connect completed, unconfirmed by a second connect(), answers that
    // call with success. The upload's handed socket, connected by Asio, is one of those.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int started =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&probe->address_), sizeof probe->address_);
    pollfd connected{fd, POLLOUT, 0};
    if ((started != 0 && errno != EINPROGRESS) || ::poll(&connected, 1, 3000) != 1) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    const int accepted = ::accept4(probe->listener_, nullptr, nullptr, SOCK_CLOEXEC);
    probe->server_ = std::thread([probe, accepted] { probe->listen(accepted); });
    return fd;
  }
  static int alreadyConnected(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
  }

  // "kind://host:port" of the proxy curl dialled, once curl has let go of the connection;
  // nullopt when it dialled the service itself.
  std::optional<std::string> via() {
    if (server_.joinable()) server_.join();
    if (!target_.starts_with("10.9.9.")) return std::nullopt;
    return kind_ + "://" + target_;
  }

 private:
  void listen(int fd) {
    unsigned char bytes[512];
    if (receiveWithin3s(fd, bytes, sizeof bytes) > 0 && bytes[0] == 0x05) {
      ::send(fd, "\x05\x00", 2, MSG_NOSIGNAL);
      // VER CMD RSV ATYP: an address type of 3 is a name.
      size_t got = 0;
      while (got < 4) {
        const size_t more = receiveWithin3s(fd, bytes + got, 4 - got);
        if (more == 0) break;
        got += more;
      }
      kind_ = got < 4 ? "socks5 (no CONNECT)" : bytes[3] == 3 ? "socks5h" : "socks5";
    }
    ::close(fd);
  }

  int listener_;
  sockaddr_in address_{};
  std::string target_;
  std::thread server_;
  std::string kind_ = "http";
};

// "kind://host:port" of the proxy curl would use for `url` under `env` and, when set,
// `proxyUrl` as CURLOPT_PROXY ("direct" as the empty one, which means none), or nullopt when it
// would connect directly. Names resolve to an address outside the proxies' so that the two
// differ.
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
  CurlProxyProbe probe;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!proxyUrl.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl == kDirect ? "" : proxyUrl.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &CurlProxyProbe::open);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &probe);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &CurlProxyProbe::alreadyConnected);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolve);
  return probe.via();
}

TEST(ProxyDecision, AgreesWithLibcurl) {
  for (const ProxyCase& c : proxyCases()) {
    auto ours = chooseProxy(serviceOf(c.url), c.proxyUrl, ProxyEnvironment{c.env});
    ASSERT_TRUE(ours) << c.name;
    if (c.curlDiffers) {
      EXPECT_NE(chosenVia(*ours), curlsChoice(c.url, c.env, c.proxyUrl))
          << c.name << ": curl agrees now";
    } else {
      EXPECT_EQ(chosenVia(*ours), curlsChoice(c.url, c.env, c.proxyUrl)) << c.name;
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
      {"socks4://user:hunter2@10.9.9.1:1080",
       "proxy_url: unsupported proxy scheme \"socks4\" (want http, socks5 or socks5h)"},
      // curl's name for SOCKS4.
      {"socks://10.9.9.1:1080",
       "proxy_url: unsupported proxy scheme \"socks\" (want http, socks5 or socks5h)"},
      {"Socks4A://10.9.9.1:1080",
       "proxy_url: unsupported proxy scheme \"socks4a\" (want http, socks5 or socks5h)"},
      {"https://10.9.9.1:3128",
       "proxy_url: unsupported proxy scheme \"https\" (want http, socks5 or socks5h)"},
      {"user:hunter2@host://x",
       "proxy_url: unsupported proxy scheme (want http, socks5 or socks5h)"},
      {"http://", "proxy_url: the proxy URL has no host"},
      {"socks5h://user:hunter2@", "proxy_url: the proxy URL has no host"},
      {"socks5://10.9.9.1:65536", "proxy_url: invalid proxy port"},
      {"socks5h://user:hunter2%00@10.9.9.1",
       "proxy_url: the proxy credentials hold a control character"},
      {"socks5://proxy%0a.test:1080", "proxy_url: the proxy host holds a control character"},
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
  auto fromEnv = chooseProxy(cloud, "", ProxyEnvironment{{{"https_proxy", "socks4a://p:1"}}});
  ASSERT_FALSE(fromEnv);
  EXPECT_EQ(fromEnv.error().text(),
            "https_proxy: unsupported proxy scheme \"socks4a\" (want http, socks5 or socks5h)");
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
  EXPECT_EQ(choice->server->kind, ProxyKind::http);

  // The same for SOCKS5, which sends them as they are (RFC 1929).
  auto socks = chooseProxy(cloud, "socks5h://al%40ice:p%3Ass%20word@proxy.test", {});
  ASSERT_TRUE(socks) << socks.error().text();
  ASSERT_TRUE(socks->server);
  EXPECT_EQ(socks->server->kind, ProxyKind::socks5h);
  EXPECT_EQ(socks->server->hostPort(), "proxy.test:1080");
  EXPECT_TRUE(socks->server->hasCredentials);
  EXPECT_EQ(socks->server->user, "al@ice");
  EXPECT_EQ(socks->server->password, "p:ss word");

  // Whatever the scheme: a proxy URL that cannot be used may still end up in a log.
  const auto secrets =
      proxySecrets("http://al%40ice:p%3Ass%20word@[fd00::1]:8080/",
                   ProxyEnvironment{{{"https_proxy", "http://bob:env-secret@10.9.9.1:3128"},
                                     {"HTTPS_PROXY", "https://carol:tls-secret@10.9.9.2"},
                                     {"all_proxy", "SOCKS5://dave:socks%21secret@10.9.9.3:1080"},
                                     {"ALL_PROXY", "socks5h://frank:h%2Fsecret@10.9.9.5"},
                                     {"http_proxy", "erin:bare-secret@10.9.9.4"}}});
  for (const char* secret : {"p:ss word", "p%3Ass%20word", "al%40ice:p%3Ass%20word", "env-secret",
                             "tls-secret", "carol:tls-secret", "socks!secret", "socks%21secret",
                             "h/secret", "frank:h%2Fsecret", "bare-secret"}) {
    EXPECT_THAT(secrets, ::testing::Contains(secret));
  }
  // The credentials as "Proxy-Authorization: Basic" carries them.
  for (const char* credentials : {"al@ice:p:ss word", "bob:env-secret", "dave:socks!secret"}) {
    EXPECT_THAT(secrets, ::testing::Contains(encodeBase64(credentials)));
  }
}

}  // namespace
}  // namespace orvane
