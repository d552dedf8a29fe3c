#include "net/proxy_choice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/text/ascii_case.h"
#include "common/text/base64.h"

namespace orvane {
namespace {

// What fromProcess copies and proxySecrets scans. A variable that chooseProxy looks up must be
// listed here too, or the snapshot never holds it.
constexpr std::array<const char*, 7> kVariables = {
    "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
// The order is the precedence: chooseProxy stops at the first one with a value.
constexpr std::array<const char*, 4> kSecureVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                         "ALL_PROXY"};
constexpr std::array<const char*, 3> kPlainVariables = {"http_proxy", "all_proxy", "ALL_PROXY"};
constexpr std::string_view kDefaultProxyPort = "1080";

// A scheme as RFC 3986 writes it; anything else before "://" is not shown in an error, since
// it may be the start of credentials.
bool looksLikeScheme(std::string_view text) {
  // "socks5" passes and may be named in the error; "user:pw" fails at the colon and is kept out of
  // it.
  return !text.empty() && text.size() <= 16 && std::isalpha(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
         });
}

struct SchemeName {
  std::string_view scheme;
  ProxyKind kind;
};
constexpr std::array<SchemeName, 3> kSchemes = {
    {{"http", ProxyKind::http}, {"socks5", ProxyKind::socks5}, {"socks5h", ProxyKind::socks5h}}};

// A proxy URL's kind, and the URL as "http://..." for the URL parser, which reads the
// authority alike whatever the scheme: curl takes a value without a scheme as an HTTP proxy.
struct ProxyUrlText {
  ProxyKind kind = ProxyKind::http;
  std::string withHttpScheme;
};

Result<ProxyUrlText> readProxyScheme(std::string_view text, std::string_view source) {
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) {
    return ProxyUrlText{ProxyKind::http, "http://" + std::string(text)};
  }
  const std::string scheme = lowerAscii(text.substr(0, schemeEnd));
  for (const SchemeName& known : kSchemes) {
    if (scheme == known.scheme) {
      return ProxyUrlText{known.kind, "http://" + std::string(text.substr(schemeEnd + 3))};
    }
  }
  constexpr std::string_view wanted = " (want http, socks5 or socks5h)";
  if (!looksLikeScheme(scheme)) {
    return Error(std::string(source) + ": unsupported proxy scheme" + std::string(wanted));
  }
  return Error(std::string(source) + ": unsupported proxy scheme \"" + scheme + "\"" +
               std::string(wanted));
}

Result<std::string> proxyPort(const boost::urls::url_view& url, std::string_view source) {
  if (!url.has_port() || url.port().empty()) return std::string(kDefaultProxyPort);
  const std::string_view port = url.port();
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A number too big for `unsigned` shows up in ec, while 0 and 70000 fail the range test. The
  // port is returned as text, just as it was written.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return Error(std::string(source) + ": invalid proxy port");
  }
  return std::string(port);
}

Result<ProxyServer> parseProxyUrl(std::string_view text, std::string_view source) {
  auto scheme = readProxyScheme(text, source);
  if (!scheme) return scheme.error();
  auto parsed = boost::urls::parse_uri(scheme->withHttpScheme);
  // The parser's message names no part of the input.
  if (!parsed) {
    return Error(std::string(source) + ": not a proxy URL (" + parsed.error().message() + ")");
  }
  const boost::urls::url_view& url = *parsed;
  // Boost.URL 1.81 ends the authority at the first byte its grammar cannot take and reads the
  // rest as the path: "http://10.0.0.1x:3128" would be 10.0.0.1 on the default port.
  if (!url.encoded_path().empty() && !url.encoded_path().starts_with('/')) {
    return Error(std::string(source) + ": not a proxy URL (invalid authority)");
  }
  ProxyServer proxy;
  proxy.kind = scheme->kind;
  proxy.host = url.host_type() == boost::urls::host_type::ipv6
                   ? std::string(url.encoded_host_address())
                   : std::string(url.host());
  if (proxy.host.empty()) return Error(std::string(source) + ": the proxy URL has no host");
  if (holdsControlCharacter(proxy.host)) {
    return Error(std::string(source) + ": the proxy host holds a control character");
  }
  auto port = proxyPort(url, source);
  if (!port) return port.error();
  proxy.port = std::move(*port);
  if (url.has_userinfo()) {
    proxy.hasCredentials = true;
    proxy.user = url.user();
    proxy.password = url.password();
    if (holdsControlCharacter(proxy.user) || holdsControlCharacter(proxy.password)) {
      return Error(std::string(source) + ": the proxy credentials hold a control character");
    }
  }
  return proxy;
}

// The number after "/" in a no_proxy entry: a whole number of bits, written in digits alone.
// nullopt for anything else (no digits, a sign, bytes after the digits, more than `long`
// holds): such an entry matches nothing, rather than a block it was never meant to be.
std::optional<long> prefixBits(std::string_view text) {
  long bits = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
  if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return bits;
}

// `address` within the block `entry` ("10.0.0.0/8", or one address for all its bits).
template <int Family, size_t Bytes>
bool inBlock(std::string_view address, std::string_view entry) {
  const size_t slash = entry.find('/');
  const std::string network(entry.substr(0, slash));
  long bits = 0;
  if (slash != std::string_view::npos) {
    const auto read = prefixBits(entry.substr(slash + 1));
    if (!read) return false;
    bits = *read;
  }
  // "/0" is the whole address, as curl reads it.
  if (bits == 0) bits = Bytes * 8;
  if (bits > static_cast<long>(Bytes * 8)) return false;
  unsigned char host[Bytes];
  unsigned char block[Bytes];
  if (inet_pton(Family, std::string(address).c_str(), host) != 1) return false;
  if (inet_pton(Family, network.c_str(), block) != 1) return false;
  const size_t whole = static_cast<size_t>(bits) / 8;
  const int rest = static_cast<int>(bits % 8);
  if (std::memcmp(host, block, whole) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return ((host[whole] ^ block[whole]) & mask) == 0;
}

// A host name against one entry: the name itself or a trailing run of its labels.
bool nameMatches(std::string_view name, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  if (entry.size() == name.size()) return equalsIgnoringAsciiCase(entry, name);
  return name[name.size() - entry.size() - 1] == '.' &&
         equalsIgnoringAsciiCase(entry, name.substr(name.size() - entry.size()));
}

bool isNoProxySeparator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

enum class HostKind { name, ipv4, ipv6 };

// Anything inet_pton rejects counts as a name, even a short form such as "10.1", and is then
// matched by labels. The 16 bytes have room for either family.
HostKind kindOf(std::string_view host) {
  unsigned char address[16];
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return HostKind::ipv4;
  if (inet_pton(AF_INET6, text.c_str(), address) == 1) return HostKind::ipv6;
  return HostKind::name;
}

// The user information of a proxy URL of any scheme, for masking: a URL that cannot be used
// (socks4://, https://) may still be logged somewhere, its credentials never.
void addUrlSecrets(std::string_view text, std::vector<std::string>& secrets) {
  if (text.empty() || text == kDirect) return;
  const size_t schemeEnd = text.find("://");
  const std::string_view rest =
      schemeEnd != std::string_view::npos && looksLikeScheme(text.substr(0, schemeEnd))
          ? text.substr(schemeEnd + 3)
          : text;
  // The view points into this text.
  const std::string withHttp = "http://" + std::string(rest);
  auto parsed = boost::urls::parse_uri(withHttp);
  if (!parsed || !parsed->has_userinfo()) return;
  secrets.emplace_back(parsed->encoded_userinfo());
  if (parsed->has_password()) {
    secrets.emplace_back(parsed->encoded_password());
    secrets.emplace_back(parsed->password());
  }
  // As both links send them to an HTTP proxy in "Proxy-Authorization: Basic".
  secrets.push_back(
      encodeBase64(std::string(parsed->user()) + ":" + std::string(parsed->password())));
}

}  // namespace

std::string_view schemeOf(ProxyKind kind) {
  for (const SchemeName& known : kSchemes) {
    if (known.kind == kind) return known.scheme;
  }
  return "http";
}

ProxyEnvironment ProxyEnvironment::fromProcess() {
  ProxyEnvironment environment;
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') environment.variables.emplace(name, value);
  }
  return environment;
}

// The view points into the map, so it must not outlive this object or a change to that entry.
std::string_view ProxyEnvironment::get(std::string_view name) const {
  auto it = variables.find(name);
  return it == variables.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<std::string> noProxyEntryFor(std::string_view host, std::string_view noProxy) {
  // "*" has this meaning only as the whole list; among other entries it is compared like ordinary
  // text.
  if (noProxy == "*") return std::string("*");
  if (host.empty()) return std::nullopt;
  const HostKind kind = kindOf(host);
  std::string_view name = host;
  if (kind == HostKind::name && name.ends_with('.')) name.remove_suffix(1);

  size_t pos = 0;
  while (pos < noProxy.size()) {
    while (pos < noProxy.size() && isNoProxySeparator(noProxy[pos])) ++pos;
    const size_t start = pos;
    while (pos < noProxy.size() && !isNoProxySeparator(noProxy[pos])) ++pos;
    const std::string_view entry = noProxy.substr(start, pos - start);
    // Separators at the end of the list leave one empty entry: after "a" in "a, " nothing remains.
    if (entry.empty()) continue;
    bool matches = false;
    // The kind of the host, not of the entry, picks the comparison, so an address is never matched
    // by labels.
    switch (kind) {
      case HostKind::name:
        matches = nameMatches(name, entry);
        break;
      case HostKind::ipv4:
        matches = inBlock<AF_INET, 4>(host, entry);
        break;
      case HostKind::ipv6:
        matches = inBlock<AF_INET6, 16>(host, entry);
        break;
    }
    if (matches) return std::string(entry);
  }
  return std::nullopt;
}

Result<ProxyChoice> chooseProxy(const ServiceAddress& target, std::string_view proxyUrl,
                                const ProxyEnvironment& environment) {
  if (proxyUrl == kDirect) return ProxyChoice{std::nullopt, "proxy_url is \"direct\""};

  std::string source;
  std::string_view value;
  if (!proxyUrl.empty()) {
    source = "proxy_url";
    value = proxyUrl;
  } else {
    const auto names =
        target.secure ? std::vector<const char*>(kSecureVariables.begin(), kSecureVariables.end())
                      : std::vector<const char*>(kPlainVariables.begin(), kPlainVariables.end());
    for (const char* name : names) {
      value = environment.get(name);
      if (!value.empty()) {
        source = name;
        break;
      }
    }
  }
  if (value.empty()) return ProxyChoice{std::nullopt, "no proxy variable set"};

  // The operator's own setting must be usable whatever no_proxy says: one that is not would
  // otherwise show only once the service moves off the list. A variable of the environment is
  // read as curl reads it, only when no_proxy leaves the host to the proxy.
  std::optional<Result<ProxyServer>> proxy;
  if (source == "proxy_url") {
    proxy = parseProxyUrl(value, source);
    if (!*proxy) return proxy->error();
  }

  // The first list that is set is the one that counts, as for curl.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const std::string_view list = environment.get(name);
    if (list.empty()) continue;
    if (auto entry = noProxyEntryFor(target.host, list)) {
      return ProxyChoice{std::nullopt, std::string(name) + " matches \"" + *entry + "\""};
    }
    break;
  }

  if (!proxy) proxy = parseProxyUrl(value, source);
  if (!*proxy) return proxy->error();
  return ProxyChoice{std::move(**proxy), "from " + source};
}

std::vector<std::string> proxySecrets(std::string_view proxyUrl,
                                      const ProxyEnvironment& environment) {
  std::vector<std::string> secrets;
  addUrlSecrets(proxyUrl, secrets);
  // The no_proxy lists pass through here too, and add nothing unless they parse as a URL with user
  // information.
  for (const char* name : kVariables) addUrlSecrets(environment.get(name), secrets);
  std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
  return secrets;
}

}  // namespace orvane
