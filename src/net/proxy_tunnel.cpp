#include "net/proxy_tunnel.h"

#include <algorithm>
#include <array>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/async/as_tuple.h"
#include "common/text/ascii_case.h"
#include "common/text/base64.h"

namespace orvane {
namespace {

namespace asio = boost::asio;

// An answer's head longer than this is not a proxy's answer to CONNECT.
constexpr size_t kHeadLimit = 64 * 1024;

// The status line as a log or an error may show it: printable ASCII only, and not too long.
std::string shownLine(std::string_view line) {
  std::string shown;
  for (const unsigned char c : line.substr(0, 200)) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return shown;
}

std::string proxyName(const ProxyServer& proxy) {
  return "proxy " + proxy.hostPort();
}

std::string_view withoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The challenges of one Proxy-Authenticate value, split at the commas outside quoted strings
// (RFC 7235): each is a scheme and its parameters, or one more parameter of the challenge
// before it ("Basic realm=\"a, b\", charset=UTF-8, NTLM").
std::vector<std::string_view> challengeElements(std::string_view value) {
  std::vector<std::string_view> elements;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (quoted && value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      quoted = !quoted;
    } else if (value[i] == ',' && !quoted) {
      elements.push_back(withoutBlanks(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  elements.push_back(withoutBlanks(value.substr(start)));
  return elements;
}

// The authentication schemes the Proxy-Authenticate headers of `head` name, once each, in order.
std::vector<std::string> challengedSchemes(std::string_view head) {
  // Enough to say what the proxy wants; the rest would only lengthen the error.
  constexpr size_t kShownSchemes = 8;
  std::vector<std::string> schemes;
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string_view::npos && schemes.size() < kShownSchemes) {
    lineStart += 2;
    const size_t lineEnd = head.find("\r\n", lineStart);
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equalsIgnoringAsciiCase(withoutBlanks(line.substr(0, colon)), "proxy-authenticate")) {
      continue;
    }
    for (const std::string_view element : challengeElements(line.substr(colon + 1))) {
      const std::string_view scheme = element.substr(0, element.find_first_of(" \t="));
      // "name=value" (or "name = value") is a parameter, not a scheme.
      if (scheme.empty() || withoutBlanks(element.substr(scheme.size())).starts_with('=')) {
        continue;
      }
      const bool seen = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
        return equalsIgnoringAsciiCase(s, scheme);
      });
      if (!seen && schemes.size() < kShownSchemes) schemes.push_back(shownLine(scheme));
    }
  }
  return schemes;
}

// What a 407 asks for, when it names no scheme the connector speaks: " (it asks for NTLM,
// Negotiate; the connector speaks Basic only)". Empty when it names none, or Basic among them.
std::string unspokenSchemes(std::string_view head) {
  const std::vector<std::string> schemes = challengedSchemes(head);
  const bool basic = std::any_of(schemes.begin(), schemes.end(), [](const std::string& s) {
    return equalsIgnoringAsciiCase(s, "basic");
  });
  if (schemes.empty() || basic) return {};
  std::string note = " (it asks for ";
  for (size_t i = 0; i < schemes.size(); ++i) {
    if (i > 0) note.append(", ");
    note.append(schemes[i]);
  }
  return note.append("; the connector speaks Basic only)");
}

}  // namespace

Result<std::string> connectRequest(const ProxyServer& proxy, std::string_view host,
                                   std::string_view port) {
  if (holdsControlCharacter(host) || holdsControlCharacter(port)) {
    return Error("the CONNECT target holds a control character");
  }
  if (holdsControlCharacter(proxy.user) || holdsControlCharacter(proxy.password)) {
    return Error("the proxy credentials hold a control character");
  }
  const std::string target = hostPortText(host, port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (proxy.hasCredentials) {
    request +=
        "Proxy-Authorization: Basic " + encodeBase64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  return request + "\r\n";
}

Result<std::string> tunnelStatusLine(const ProxyServer& proxy, std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  // "HTTP/1.1 200 Connection established": a version, a three-digit code, a reason.
  const bool wellFormed = line.size() >= 12 && line.starts_with("HTTP/") && line[8] == ' ' &&
                          std::all_of(line.begin() + 9, line.begin() + 12,
                                      [](char c) { return c >= '0' && c <= '9'; }) &&
                          (line.size() == 12 || line[12] == ' ');
  if (!wellFormed) {
    return Error(proxyName(proxy) + " answered CONNECT with no HTTP status line: \"" +
                 shownLine(line) + "\"");
  }
  if (line[9] == '2') return std::string(line);
  // Appended, not concatenated: GCC 12 at -O3 warns falsely of a literal + a temporary.
  std::string status = "HTTP ";
  status.append(line.substr(9, 3));
  if (line.size() > 13) status.append(" ").append(shownLine(line.substr(13)));
  if (line.substr(9, 3) == "407") status.append(unspokenSchemes(head));
  return Error(proxyName(proxy) + " refused CONNECT: " + status);
}

asio::awaitable<Result<std::string>> openTunnel(asio::ip::tcp::socket& socket,
                                                const ProxyServer& proxy, std::string_view host,
                                                std::string_view port) {
  auto request = connectRequest(proxy, host, port);
  if (!request) co_return request.error();
  auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(*request), asTuple);
  if (writeError) co_return Error(proxyName(proxy) + ": send CONNECT: " + writeError.message());

  // Look at what has arrived without taking it, then take exactly the head: a byte read past
  // it would be the first of the tunnel's own (the TLS server's hello), lost to the next layer.
  std::string head;
  std::array<char, 4096> peeked;
  while (true) {
    auto [peekError, size] = co_await socket.async_receive(
        asio::buffer(peeked), asio::ip::tcp::socket::message_peek, asTuple);
    if (peekError || size == 0) {
      const std::string why = peekError ? peekError.message() : "connection closed";
      co_return Error(proxyName(proxy) + ": no answer to CONNECT: " + why);
    }
    const size_t searchFrom = head.size() >= 3 ? head.size() - 3 : 0;
    const std::string seen = head + std::string(peeked.data(), size);
    const size_t end = seen.find("\r\n\r\n", searchFrom);
    const size_t take = end == std::string::npos ? size : end + 4 - head.size();
    head.resize(head.size() + take);
    auto [readError, taken] = co_await asio::async_read(
        socket, asio::buffer(head.data() + head.size() - take, take), asTuple);
    if (readError)
      co_return Error(proxyName(proxy) + ": read CONNECT answer: " + readError.message());
    if (end != std::string::npos) break;
    if (head.size() > kHeadLimit) {
      co_return Error(proxyName(proxy) + " answered CONNECT with a head over " +
                      std::to_string(kHeadLimit / 1024) + " KiB");
    }
  }
  co_return tunnelStatusLine(proxy, head);
}

}  // namespace orvane
