// The SOCKS5 handshake as values: what the proxy sends in, what the connector sends and how it
// ends out, and how many of the proxy's bytes were left unread (the tunnel's).
#include "net/socks5_handshake.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::string octets(std::initializer_list<int> values) {
  std::string text;
  for (const int value : values) text += static_cast<char>(value);
  return text;
}

ProxyServer socksProxy(ProxyKind kind, std::string user = {}, std::string password = {},
                       bool hasCredentials = false) {
  ProxyServer proxy;
  proxy.host = "127.0.0.1";
  proxy.port = "1080";
  proxy.kind = kind;
  proxy.hasCredentials = hasCredentials || !user.empty();
  proxy.user = std::move(user);
  proxy.password = std::move(password);
  return proxy;
}

struct Conversation {
  std::string sent;
  std::optional<std::string> outcome;
  std::string error;
  size_t unread = 0;
  std::vector<std::string> steps;  // the step of each read and write, in order
};

// Plays the proxy from `proxyBytes`: every read takes what it asks for, or what is left.
Conversation converse(const ProxyServer& proxy, std::string_view host, std::string_view port,
                      std::string_view proxyBytes) {
  Conversation conversation;
  auto handshake = Socks5Handshake::start(proxy, host, port);
  if (!handshake) {
    conversation.error = handshake.error().text();
    conversation.unread = proxyBytes.size();
    return conversation;
  }
  std::string_view rest = proxyBytes;
  std::string_view last;
  for (int turn = 0; turn < 20; ++turn) {
    auto action = handshake->resume(last);
    if (!action) {
      conversation.error = action.error().text();
      break;
    }
    last = {};
    if (action->kind == SocksAction::Kind::done) {
      conversation.outcome = action->outcome;
      // Over once done.
      auto after = handshake->resume({});
      EXPECT_FALSE(after);
      break;
    }
    conversation.steps.emplace_back(action->step);
    if (action->kind == SocksAction::Kind::write) {
      conversation.sent += action->bytes;
    } else {
      last = rest.substr(0, action->size);
      rest.remove_prefix(last.size());
    }
  }
  conversation.unread = rest.size();
  return conversation;
}

const std::string kGreeting = octets({5, 1, 0});
const std::string kGreetingWithCredentials = octets({5, 2, 0, 2});
const std::string kNoAuthentication = octets({5, 0});
// CONNECT 127.0.0.1:443
const std::string kConnectLoopback = octets({5, 1, 0, 1, 127, 0, 0, 1, 1, 187});
// Succeeded, bound to 10.0.0.9:40000.
const std::string kSucceeded = octets({5, 0, 0, 1, 10, 0, 0, 9, 0x9c, 0x40});

struct HandshakeCase {
  std::string name;
  ProxyServer proxy;
  std::string host;
  std::string port;
  std::string proxyBytes;
  std::string sent;
  std::optional<std::string> outcome;  // nullopt: fails with `error`
  std::string error = {};
  size_t unread = 0;
};

TEST(Socks5Handshake, TableOfConversations) {
  const ProxyServer plain = socksProxy(ProxyKind::socks5);
  const ProxyServer byName = socksProxy(ProxyKind::socks5h);
  const ProxyServer withCredentials = socksProxy(ProxyKind::socks5h, "alice", "s3cret");
  const std::string longestName(255, 'a');
  const std::vector<HandshakeCase> cases = {
      {"no authentication, an IPv4 address; the tunnel's bytes stay unread", plain, "127.0.0.1",
       "443", kNoAuthentication + kSucceeded + "HELLO", kGreeting + kConnectLoopback,
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)", "", 5},
      {"an IPv6 address", plain, "fd00::1", "8443", kNoAuthentication + kSucceeded,
       kGreeting +
           octets({5, 1, 0, 4, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x20, 0xfb}),
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"a name, for socks5h, and a bound IPv6 address", byName, "cloud.test", "443",
       kNoAuthentication +
           octets({5, 0, 0, 4, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 80}),
       kGreeting + octets({5, 1, 0, 3, 10}) + "cloud.test" + octets({1, 187}),
       "SOCKS5 reply 0, succeeded (bound address [fd00::2]:80)"},
      {"an address literal goes as an address to socks5h too, as curl sends it", byName,
       "127.0.0.1", "443", kNoAuthentication + kSucceeded, kGreeting + kConnectLoopback,
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"the longest name", byName, longestName, "443", kNoAuthentication + kSucceeded,
       kGreeting + octets({5, 1, 0, 3, 255}) + longestName + octets({1, 187}),
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"a bound name, read to its last byte, shown printable", plain, "127.0.0.1", "443",
       kNoAuthentication + octets({5, 0, 0, 3, 5}) + "px\ny." + octets({0, 80}) + "HELLO",
       kGreeting + kConnectLoopback, "SOCKS5 reply 0, succeeded (bound address px?y.:80)", "", 5},
      {"user and password when the proxy asks for them", withCredentials, "cloud.test", "443",
       octets({5, 2}) + octets({1, 0}) + kSucceeded,
       kGreetingWithCredentials + octets({1, 5}) + "alice" + octets({6}) + "s3cret" +
           octets({5, 1, 0, 3, 10}) + "cloud.test" + octets({1, 187}),
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"offered but not asked for", withCredentials, "127.0.0.1", "443",
       kNoAuthentication + kSucceeded, kGreetingWithCredentials + kConnectLoopback,
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"an authentication reply of version 5 counts by its status", withCredentials, "127.0.0.1",
       "443", octets({5, 2}) + octets({5, 0}) + kSucceeded,
       kGreetingWithCredentials + octets({1, 5}) + "alice" + octets({6}) + "s3cret" +
           kConnectLoopback,
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},
      {"empty credentials are still credentials", socksProxy(ProxyKind::socks5, "", "", true),
       "127.0.0.1", "443", octets({5, 2}) + octets({1, 0}) + kSucceeded,
       kGreetingWithCredentials + octets({1, 0, 0}) + kConnectLoopback,
       "SOCKS5 reply 0, succeeded (bound address 10.0.0.9:40000)"},

      {"no acceptable method, none offered but none", plain, "127.0.0.1", "443", octets({5, 0xff}),
       kGreeting, std::nullopt,
       "proxy 127.0.0.1:1080 accepts none of the offered authentication methods (offered: no "
       "authentication; the proxy URL has no user and password)"},
      {"no acceptable method among both", withCredentials, "127.0.0.1", "443", octets({5, 0xff}),
       kGreetingWithCredentials, std::nullopt,
       "proxy 127.0.0.1:1080 accepts none of the offered authentication methods (offered: no "
       "authentication, user and password)"},
      {"a method that was not offered", plain, "127.0.0.1", "443", octets({5, 2}), kGreeting,
       std::nullopt,
       "proxy 127.0.0.1:1080 chose SOCKS5 authentication method 2, which was not offered"},
      {"credentials refused", withCredentials, "127.0.0.1", "443", octets({5, 2, 1, 1}),
       kGreetingWithCredentials + octets({1, 5}) + "alice" + octets({6}) + "s3cret", std::nullopt,
       "proxy 127.0.0.1:1080 refused the user name and password"},
      {"an HTTP proxy", plain, "127.0.0.1", "443", "HTTP/1.1 400 Bad Request\r\n\r\n", kGreeting,
       std::nullopt,
       "proxy 127.0.0.1:1080 does not speak SOCKS5: its answer to the greeting starts 48 54 "
       "(\"HT\": an HTTP proxy, to be named http://)",
       26},
      {"a SOCKS4 reply to CONNECT", plain, "127.0.0.1", "443",
       kNoAuthentication + octets({0, 0x5a, 0, 0, 0, 0, 0, 0}), kGreeting + kConnectLoopback,
       std::nullopt,
       "proxy 127.0.0.1:1080 does not speak SOCKS5: its answer to CONNECT starts 00 5a", 6},
      {"a bound address of no type SOCKS5 has", plain, "127.0.0.1", "443",
       kNoAuthentication + octets({5, 0, 0, 7, 1, 2, 3, 4, 5, 6}), kGreeting + kConnectLoopback,
       std::nullopt,
       "proxy 127.0.0.1:1080 answered CONNECT with bound address type 7, which SOCKS5 does not "
       "define",
       6},
      {"closed before the method choice", plain, "127.0.0.1", "443", "", kGreeting, std::nullopt,
       "proxy 127.0.0.1:1080: read SOCKS5 method choice: connection closed"},
      {"closed inside the bound address", plain, "127.0.0.1", "443",
       kNoAuthentication + octets({5, 0, 0, 1, 10, 0}), kGreeting + kConnectLoopback, std::nullopt,
       "proxy 127.0.0.1:1080: read SOCKS5 CONNECT reply: connection closed after 2 of 6 bytes"},

      // Refused before a byte is sent.
      {"a name longer than SOCKS5 can send", byName, std::string(256, 'a'), "443", "", "",
       std::nullopt,
       "proxy 127.0.0.1:1080: the CONNECT target's name has 256 bytes, more than the 255 SOCKS5 "
       "can send"},
      {"a user name longer than SOCKS5 can send",
       socksProxy(ProxyKind::socks5h, std::string(256, 'u'), "pw"), "cloud.test", "443", "", "",
       std::nullopt,
       "proxy 127.0.0.1:1080: the proxy user name has 256 bytes, more than the 255 SOCKS5 can "
       "send"},
      {"a password longer than SOCKS5 can send",
       socksProxy(ProxyKind::socks5h, "u", std::string(300, 'p')), "cloud.test", "443", "", "",
       std::nullopt,
       "proxy 127.0.0.1:1080: the proxy password has 300 bytes, more than the 255 SOCKS5 can "
       "send"},
      {"a name to socks5, which is sent addresses", plain, "cloud.test", "443", "", "",
       std::nullopt,
       "proxy 127.0.0.1:1080: socks5:// is sent the address the connector looked up, not a name "
       "(socks5h:// sends the name)"},
      {"no host", byName, "", "443", "", "", std::nullopt,
       "proxy 127.0.0.1:1080: the CONNECT target has no host"},
      {"an HTTP proxy is not asked", socksProxy(ProxyKind::http), "127.0.0.1", "443", "", "",
       std::nullopt, "proxy 127.0.0.1:1080 is an HTTP proxy, not SOCKS5"},
  };
  for (const HandshakeCase& c : cases) {
    const Conversation conversation = converse(c.proxy, c.host, c.port, c.proxyBytes);
    EXPECT_EQ(conversation.sent, c.sent) << c.name;
    EXPECT_EQ(conversation.outcome, c.outcome) << c.name;
    EXPECT_EQ(conversation.error, c.outcome ? "" : c.error) << c.name;
    EXPECT_EQ(conversation.unread, c.unread) << c.name;
  }
}

TEST(Socks5Handshake, EveryReplyCodeIsNamed) {
  struct Reply {
    int code;
    std::string meaning;
  };
  const std::vector<Reply> replies = {
      {1, "general SOCKS server failure"},
      {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},
      {4, "host unreachable"},
      {5, "connection refused"},
      {6, "TTL expired"},
      {7, "command not supported"},
      {8, "address type not supported"},
      {9, "unassigned"},
      {255, "unassigned"},
  };
  for (const Reply& reply : replies) {
    // A refusal cut short after its code still says what it was.
    const Conversation conversation = converse(socksProxy(ProxyKind::socks5), "127.0.0.1", "443",
                                               kNoAuthentication + octets({5, reply.code}));
    EXPECT_EQ(conversation.error, "proxy 127.0.0.1:1080 refused CONNECT: SOCKS5 reply " +
                                      std::to_string(reply.code) + ", " + reply.meaning);
  }
}

// Each read and write says what it is, for the text of a failure of the I/O under it.
TEST(Socks5Handshake, EveryStepIsNamed) {
  const Conversation conversation =
      converse(socksProxy(ProxyKind::socks5h, "alice", "s3cret"), "cloud.test", "443",
               octets({5, 2, 1, 0}) + octets({5, 0, 0, 3, 1}) + "x" + octets({0, 80}));
  ASSERT_TRUE(conversation.outcome) << conversation.error;
  EXPECT_EQ(conversation.steps,
            (std::vector<std::string>{"greeting", "method choice", "authentication",
                                      "authentication reply", "CONNECT", "CONNECT reply",
                                      "CONNECT reply", "CONNECT reply", "CONNECT reply"}));
}

TEST(Socks5Handshake, APortMustBeOne) {
  for (const char* port : {"0", "65536", "", "44x", "-1"}) {
    const Conversation conversation =
        converse(socksProxy(ProxyKind::socks5), "127.0.0.1", port, "");
    EXPECT_EQ(conversation.error,
              "proxy 127.0.0.1:1080: the CONNECT target's port is not a number from 1 to 65535")
        << port;
    EXPECT_EQ(conversation.sent, "") << port;
  }
}

}  // namespace
}  // namespace orvane
