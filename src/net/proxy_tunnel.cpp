#include "net/proxy_tunnel.h"

#include <algorithm>
#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/as_tuple.h"
#include "common/base64.h"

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
