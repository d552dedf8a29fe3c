// Whether the cloud host's services are reached through a proxy (HTTP, or SOCKS5 named
// socks5:// or socks5h://), and which: decided once, here, for both links, the way Debian 12's
// libcurl decides it from the environment, or from the "proxy_url" setting when one is given. The
// upload hands the decision to curl explicitly, so the WebSocket and the upload can never part
// ways.
//
//   https / wss: https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY (the first one set)
//   http / ws:   http_proxy (lower case only: CGI sets HTTP_PROXY from a request header),
//                all_proxy, ALL_PROXY
//   no_proxy, else NO_PROXY: entries that keep a host off the proxy (noProxyEntryFor)
//
// A variable set to the empty text counts as unset, as it does for curl.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/service_address.h"

namespace orvane {

// The proxy variables as the process found them at start.
struct ProxyEnvironment {
  std::map<std::string, std::string, std::less<>> variables;

  static ProxyEnvironment fromProcess();
  // The variable's value; empty when unset.
  std::string_view get(std::string_view name) const;

  friend bool operator==(const ProxyEnvironment&, const ProxyEnvironment&) = default;
};

// How a proxy is asked for a tunnel, from its URL's scheme (none is "http", as for curl).
enum class ProxyKind {
  http,     // CONNECT host:port
  socks5,   // SOCKS5 CONNECT to an address: the connector looks the name up
  socks5h,  // SOCKS5 CONNECT to the name: the proxy looks it up
};

// The scheme that names `kind` in a proxy URL: "http", "socks5", "socks5h".
std::string_view schemeOf(ProxyKind kind);

// A proxy that tunnels to the cloud host's services.
struct ProxyServer {
  std::string host;  // without brackets for IPv6 literals
  std::string port;  // 1080 unless given, as curl has it
  bool hasCredentials = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  ProxyKind kind = ProxyKind::http;

  // "host:port": what logs and errors may show of the proxy (never its credentials).
  std::string hostPort() const { return hostPortText(host, port); }
};

struct ProxyChoice {
  std::optional<ProxyServer> server;  // none: the service is dialled directly
  // Why, for the operator: "from https_proxy", "from proxy_url", "no_proxy matches
  // \"localhost\"", "proxy_url is \"direct\"", "no proxy variable set".
  std::string reason;
};

// The "proxy_url" value that means "no proxy, whatever the environment says".
inline constexpr std::string_view kDirect = "direct";

// The decision for `target`: `proxyUrl` (the setting; empty leaves it to `environment`), then
// no_proxy. A proxy that cannot be used (a scheme other than http, socks5 or socks5h, no host,
// a bad port, a control character) is an error naming where it came from, never a silent direct
// dial; the error never shows the proxy's URL, which may hold credentials. A `proxyUrl` is checked
// even when no_proxy keeps `target` off it; a variable of the environment, as curl reads it, only
// when the proxy is to be used.
Result<ProxyChoice> chooseProxy(const ServiceAddress& target, std::string_view proxyUrl,
                                const ProxyEnvironment& environment);

// The entry of a no_proxy list that keeps `host` off the proxy, as curl 7.88 matches it: a
// lone "*" matches every host; entries are separated by commas and blanks; a leading and a
// trailing dot of an entry, and a trailing dot of the host, are ignored; a host name matches an
// entry equal to it or to one of its trailing labels, without regard to case; an IP literal
// matches an address or a CIDR block ("10.0.0.0/8", "fd00::/8") and never a name; a block
// whose prefix is not a number of bits up to the address's width ("/33", "/abc") matches nothing.
// `host` is without brackets. nullopt when no entry matches.
std::optional<std::string> noProxyEntryFor(std::string_view host, std::string_view noProxy);

// Every proxy URL the process may use (the setting and the environment's), for masking their
// credentials in the log: the decoded password, each URL's user information as written, and
// the Basic credentials sent to an HTTP proxy (base64 of the decoded "user:password"); a SOCKS5
// proxy is sent the decoded user and password as they are.
std::vector<std::string> proxySecrets(std::string_view proxyUrl,
                                      const ProxyEnvironment& environment);

}  // namespace orvane
