// The client's side of a SOCKS5 handshake, without I/O: RFC 1928's greeting, method choice and
// CONNECT, with RFC 1929's user and password between them when the proxy URL has them. Each
// step is an action for whoever holds the connection (write these bytes, read exactly that
// many), and the bytes read decide the next one, so that nothing past the proxy's reply is
// ever read: the bytes after it are the tunnel's (the cloud host's TLS hello).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/proxy_choice.h"

namespace orvane {

struct SocksAction {
  enum class Kind {
    write,  // `bytes`, whole, then resume with nothing
    read,   // exactly `size` bytes, then resume with them
    done,   // the tunnel is open; `outcome` says so
  };
  Kind kind = Kind::done;
  std::string bytes;
  size_t size = 0;
  // What the bytes written or read are, for the text of an I/O error on them: "greeting",
  // "method choice", "authentication", "authentication reply", "CONNECT", "CONNECT reply".
  std::string_view step;
  // For the operator: "SOCKS5 reply 0, succeeded (bound address 10.0.0.1:40000)".
  std::string outcome;
};

// RFC 1928's meaning of a CONNECT reply code: "succeeded", "connection refused"...; codes
// above 8 are "unassigned".
std::string_view socksReplyMeaning(uint8_t code);

class Socks5Handshake {
 public:
  // A handshake asking `proxy` (socks5 or socks5h) for a tunnel to host:port. An IPv4 or IPv6
  // literal (without brackets) is sent as an address; a name only to a socks5h proxy, which
  // looks it up, and a socks5 one must be given the address the connector looked up instead.
  // Everything the handshake will send is checked here, before a byte is sent: a name or a
  // credential of more than 255 bytes, a port that is not one, an HTTP proxy.
  static Result<Socks5Handshake> start(const ProxyServer& proxy, std::string_view host,
                                       std::string_view port);

  // The next action, given what the last one brought: nothing at the start and after a write;
  // after a read, the bytes read, fewer than asked when the proxy closed the connection. An
  // answer that refuses, or is not SOCKS5, ends the handshake with an error naming the proxy
  // and the step; so does any call after that, or after done.
  Result<SocksAction> resume(std::string_view received);

 private:
  // The action last handed out, whose outcome the next resume() brings.
  enum class Stage {
    start,
    greetingSent,
    methodChoiceRead,
    authenticationSent,
    authenticationReplyRead,
    connectSent,
    replyCodeRead,
    replyAddressTypeRead,
    replyNameLengthRead,
    replyAddressRead,
    over,
  };

  Socks5Handshake(const ProxyServer& proxy, std::string connectRequest);

  Result<SocksAction> afterMethodChoice(std::string_view answer);
  Result<SocksAction> afterReplyCode(std::string_view answer);
  Result<SocksAction> afterAddressType(std::string_view answer);
  SocksAction read(Stage stage, size_t size, std::string_view step);
  SocksAction write(Stage stage, std::string bytes, std::string_view step);
  Error failure(std::string text);

  std::string proxyName_;  // "proxy host:port"
  bool offersCredentials_ = false;
  std::string authentication_;  // the RFC 1929 request, when credentials are offered
  std::string connectRequest_;
  Stage stage_ = Stage::start;
  size_t expected_ = 0;  // bytes the read handed out asked for; 0 after any other action
  std::string_view step_;
  uint8_t addressType_ = 0;
};

}  // namespace orvane
