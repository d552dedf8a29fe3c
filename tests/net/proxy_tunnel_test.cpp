// The CONNECT exchange with an HTTP proxy: the request byte for byte, the answer judged by its
// status line, and not a byte read past the answer's head.
#include "net/proxy_tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/time_scale.h"

namespace orvane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

ProxyServer proxyAt(std::string host, std::string port) {
  return ProxyServer{std::move(host), std::move(port), false, {}, {}};
}

TEST(ConnectRequest, IsExactWithAndWithoutCredentials) {
  auto plain = connectRequest(proxyAt("10.0.0.1", "3128"), "cloud.test", "443");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "CONNECT cloud.test:443 HTTP/1.1\r\nHost: cloud.test:443\r\n\r\n");

  ProxyServer withCredentials = proxyAt("10.0.0.1", "3128");
  withCredentials.hasCredentials = true;
  withCredentials.user = "Aladdin";
  withCredentials.password = "open sesame";
  auto authorised = connectRequest(withCredentials, "fd00::1", "8443");
  ASSERT_TRUE(authorised);
  EXPECT_EQ(*authorised,
            "CONNECT [fd00::1]:8443 HTTP/1.1\r\nHost: [fd00::1]:8443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(ConnectRequest, RefusesValuesThatWouldAddLines) {
  auto target = connectRequest(proxyAt("p", "1"), "cloud.test\r\nX-Evil: 1", "443");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().text(), "the CONNECT target holds a control character");

  ProxyServer evil = proxyAt("p", "1");
  evil.hasCredentials = true;
  evil.user = "u";
  evil.password = "pw\nX-Evil: 1";
  auto credentials = connectRequest(evil, "cloud.test", "443");
  ASSERT_FALSE(credentials);
  EXPECT_THAT(credentials.error().text(), ::testing::Not(::testing::HasSubstr("X-Evil")));
}

TEST(ConnectAnswer, OnlyASuccessOpensTheTunnel) {
  const ProxyServer proxy = proxyAt("127.0.0.1", "3128");
  struct Case {
    std::string head;
    std::optional<std::string> opened;  // the status line, or nullopt for the error below
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.1 200 Connection established", ""},
      {"HTTP/1.0 200\r\nProxy-agent: x\r\n\r\n", "HTTP/1.0 200", ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       std::nullopt,
       "proxy 127.0.0.1:3128 refused CONNECT: HTTP 407 Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", std::nullopt,
       "proxy 127.0.0.1:3128 refused CONNECT: HTTP 403 Forbidden"},
      {"HTTP/1.1 502\r\n\r\n", std::nullopt, "proxy 127.0.0.1:3128 refused CONNECT: HTTP 502"},
      {"SSH-2.0-OpenSSH\r\n\r\n", std::nullopt,
       "proxy 127.0.0.1:3128 answered CONNECT with no HTTP status line: \"SSH-2.0-OpenSSH\""},
      {"HTTP/1.1 407 \x1b[31mred\r\n\r\n", std::nullopt,
       "proxy 127.0.0.1:3128 refused CONNECT: HTTP 407 ?[31mred"},
  };
  for (const Case& c : cases) {
    auto opened = tunnelStatusLine(proxy, c.head);
    if (c.opened) {
      ASSERT_TRUE(opened) << c.head;
      EXPECT_EQ(*opened, *c.opened);
    } else {
      ASSERT_FALSE(opened) << c.head;
      EXPECT_EQ(opened.error().text(), c.error);
    }
  }
}

// A 407 names the schemes the proxy asked for when the connector speaks none of them, so that
// the operator knows to put a bridge (cntlm, px) in front of it.
TEST(ConnectAnswer, A407SaysWhichSchemesItWants) {
  const ProxyServer proxy = proxyAt("127.0.0.1", "18888");
  const std::string refused =
      "proxy 127.0.0.1:18888 refused CONNECT: HTTP 407 Proxy Authentication Required";
  const std::string status = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  struct Case {
    std::string headers;  // between the status line and the blank line
    std::string note;     // after `refused`
  };
  const std::vector<Case> cases = {
      {"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n",
       " (it asks for NTLM, Negotiate; the connector speaks Basic only)"},
      {"Via: x\r\nproxy-authenticate: Negotiate, NTLM\r\n",
       " (it asks for Negotiate, NTLM; the connector speaks Basic only)"},
      // Parameters, quoted commas and all, are not schemes.
      {"Proxy-Authenticate: Digest realm=\"corp, inc\", nonce=\"a\\\"b,c\", qop=auth\r\n",
       " (it asks for Digest; the connector speaks Basic only)"},
      {"Proxy-Authenticate: Digest realm = \"corp\" , algorithm=MD5, Negotiate YIIG==\r\n",
       " (it asks for Digest, Negotiate; the connector speaks Basic only)"},
      {"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: ntlm\r\n",
       " (it asks for NTLM; the connector speaks Basic only)"},
      {"Proxy-Authenticate: \x1b[31mEvil\r\n",
       " (it asks for ?[31mEvil; the connector speaks Basic only)"},
      {"Proxy-Authenticate: A\r\nProxy-Authenticate: B, C, D, E, F, G, H, I, J\r\n",
       " (it asks for A, B, C, D, E, F, G, H; the connector speaks Basic only)"},
      // Basic among them: the credentials, or their absence, are what it refused.
      {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n", ""},
      {"Proxy-Authenticate: NTLM, BASIC realm=x\r\n", ""},
      {"", ""},
      {"Proxy-Authorization: NTLM\r\n", ""},
  };
  for (const Case& c : cases) {
    auto opened = tunnelStatusLine(proxy, status + c.headers + "\r\n");
    ASSERT_FALSE(opened) << c.headers;
    EXPECT_EQ(opened.error().text(), refused + c.note) << c.headers;
  }
  // Only a 407 asks for credentials.
  auto forbidden =
      tunnelStatusLine(proxy, "HTTP/1.1 403 Forbidden\r\nProxy-Authenticate: NTLM\r\n\r\n");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().text(), "proxy 127.0.0.1:18888 refused CONNECT: HTTP 403 Forbidden");
}

// A proxy that answers in pieces and sends the tunnel's first bytes in the same write as the
// end of its answer: those bytes must still be there for whoever reads the tunnel next.
TEST(ConnectAnswer, NotAByteIsReadPastTheHead) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket proxySide = acceptor.accept();

  std::optional<Result<std::string>> opened;
  std::string afterwards;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        opened.emplace(
            co_await openTunnel(client, proxyAt("127.0.0.1", "3128"), "cloud.test", "443"));
        std::string rest(5, '\0');
        co_await asio::async_read(client, asio::buffer(rest), asio::use_awaitable);
        afterwards = rest;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::string request(64, '\0');
        co_await proxySide.async_read_some(asio::buffer(request), asio::use_awaitable);
        for (std::string piece : {"HTTP/1.1 200 OK\r", "\nVia: x\r\n\r", "\nHELLO"}) {
          co_await asio::async_write(proxySide, asio::buffer(piece), asio::use_awaitable);
          asio::steady_timer pause(io, 20ms);
          co_await pause.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  io.run_for(scaled(std::chrono::milliseconds(3s)));
  ASSERT_TRUE(opened && *opened) << (opened ? opened->error().text() : "no answer");
  EXPECT_EQ(**opened, "HTTP/1.1 200 OK");
  EXPECT_EQ(afterwards, "HELLO");
}

}  // namespace
}  // namespace orvane::test
