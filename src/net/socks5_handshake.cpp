#include "net/socks5_handshake.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace orvane {
namespace {

constexpr char kVersion = 0x05;
constexpr char kAuthenticationVersion = 0x01;
constexpr uint8_t kNoAuthentication = 0x00;
constexpr uint8_t kUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xff;
constexpr char kConnect = 0x01;
constexpr uint8_t kIpv4 = 0x01;
constexpr uint8_t kName = 0x03;
constexpr uint8_t kIpv6 = 0x04;
// Every length on the wire is one byte.
constexpr size_t kLongest = 255;

constexpr std::array<std::string_view, 9> kReplyMeanings = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "network unreachable",
    "host unreachable",
    "connection refused",
    "TTL expired",
    "command not supported",
    "address type not supported",
};

uint8_t byteAt(std::string_view bytes, size_t index) {
  return static_cast<uint8_t>(bytes[index]);
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0f];
  }
  return text;
}

// The CONNECT request's address: type, then the address or the name with its length.
Result<std::string> targetAddress(const ProxyServer& proxy, const std::string& proxyName,
                                  std::string_view host) {
  const std::string text(host);
  std::array<unsigned char, 16> address{};
  if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) {
    return std::string(1, static_cast<char>(kIpv4)) +
           std::string(reinterpret_cast<const char*>(address.data()), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
    return std::string(1, static_cast<char>(kIpv6)) +
           std::string(reinterpret_cast<const char*>(address.data()), 16);
  }
  if (proxy.kind != ProxyKind::socks5h) {
    return Error(proxyName +
                 ": socks5:// is sent the address the connector looked up, not a name "
                 "(socks5h:// sends the name)");
  }
  if (host.empty()) return Error(proxyName + ": the CONNECT target has no host");
  if (host.size() > kLongest) {
    return Error(proxyName + ": the CONNECT target's name has " + std::to_string(host.size()) +
                 " bytes, more than the 255 SOCKS5 can send");
  }
  return std::string(1, static_cast<char>(kName)) + static_cast<char>(host.size()) + text;
}

Result<std::string> targetPort(const std::string& proxyName, std::string_view port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return Error(proxyName + ": the CONNECT target's port is not a number from 1 to 65535");
  }
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// RFC 1929's request: version 1, then the user and the password, each after its length.
Result<std::string> authenticationRequest(const ProxyServer& proxy, const std::string& proxyName) {
  for (const auto& [value, what] :
       {std::pair{&proxy.user, "user name"}, std::pair{&proxy.password, "password"}}) {
    if (value->size() > kLongest) {
      return Error(proxyName + ": the proxy " + what + " has " + std::to_string(value->size()) +
                   " bytes, more than the 255 SOCKS5 can send");
    }
  }
  return std::string(1, kAuthenticationVersion) + static_cast<char>(proxy.user.size()) +
         proxy.user + static_cast<char>(proxy.password.size()) + proxy.password;
}

// A bound address (the address or the name, then the port) as the operator may see it; a name
// only in printable ASCII.
std::string boundAddress(uint8_t type, std::string_view bytes) {
  const std::string_view where = bytes.substr(0, bytes.size() - 2);
  const unsigned port = byteAt(bytes, bytes.size() - 2) << 8 | byteAt(bytes, bytes.size() - 1);
  std::string host;
  if (type == kName) {
    for (const unsigned char c : where) host += c >= 0x20 && c < 0x7f ? c : '?';
  } else {
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(type == kIpv4 ? AF_INET : AF_INET6, where.data(), text.data(), text.size());
    host = text.data();
  }
  return hostPortText(host, std::to_string(port));
}

}  // namespace

std::string_view socksReplyMeaning(uint8_t code) {
  return code < kReplyMeanings.size() ? kReplyMeanings[code] : "unassigned";
}

Result<Socks5Handshake> Socks5Handshake::start(const ProxyServer& proxy, std::string_view host,
                                               std::string_view port) {
  const std::string proxyName = "proxy " + proxy.hostPort();
  if (proxy.kind == ProxyKind::http) return Error(proxyName + " is an HTTP proxy, not SOCKS5");
  auto address = targetAddress(proxy, proxyName, host);
  if (!address) return address.error();
  auto portBytes = targetPort(proxyName, port);
  if (!portBytes) return portBytes.error();
  Socks5Handshake handshake(proxy, std::string{kVersion, kConnect, 0x00} + *address + *portBytes);
  if (proxy.hasCredentials) {
    auto authentication = authenticationRequest(proxy, proxyName);
    if (!authentication) return authentication.error();
    handshake.authentication_ = std::move(*authentication);
  }
  return handshake;
}

Socks5Handshake::Socks5Handshake(const ProxyServer& proxy, std::string connectRequest)
    : proxyName_("proxy " + proxy.hostPort()),
      offersCredentials_(proxy.hasCredentials),
      connectRequest_(std::move(connectRequest)) {}

Result<SocksAction> Socks5Handshake::resume(std::string_view received) {
  if (expected_ != 0 && received.size() != expected_) {
    std::string why = "connection closed";
    if (!received.empty()) {
      why += " after " + std::to_string(received.size()) + " of " + std::to_string(expected_) +
             " bytes";
    }
    return failure(proxyName_ + ": read SOCKS5 " + std::string(step_) + ": " + why);
  }
  switch (stage_) {
    case Stage::start: {
      std::string greeting{kVersion, 0x01, static_cast<char>(kNoAuthentication)};
      if (offersCredentials_) greeting = {kVersion, 0x02, 0x00, static_cast<char>(kUserPassword)};
      return write(Stage::greetingSent, std::move(greeting), "greeting");
    }
    case Stage::greetingSent:
      return read(Stage::methodChoiceRead, 2, "method choice");
    case Stage::methodChoiceRead:
      return afterMethodChoice(received);
    case Stage::authenticationSent:
      return read(Stage::authenticationReplyRead, 2, "authentication reply");
    case Stage::authenticationReplyRead:
      // Only the status counts: some servers answer with version 5 rather than RFC 1929's 1,
      // and curl takes them.
      if (byteAt(received, 1) != 0) {
        return failure(proxyName_ + " refused the user name and password");
      }
      return write(Stage::connectSent, connectRequest_, "CONNECT");
    case Stage::connectSent:
      return read(Stage::replyCodeRead, 2, "CONNECT reply");
    case Stage::replyCodeRead:
      return afterReplyCode(received);
    case Stage::replyAddressTypeRead:
      return afterAddressType(received);
    case Stage::replyNameLengthRead:
      return read(Stage::replyAddressRead, byteAt(received, 0) + 2, "CONNECT reply");
    case Stage::replyAddressRead: {
      stage_ = Stage::over;
      expected_ = 0;
      SocksAction done;
      done.outcome =
          "SOCKS5 reply 0, succeeded (bound address " + boundAddress(addressType_, received) + ")";
      return done;
    }
    case Stage::over:
      break;
  }
  return Error(proxyName_ + ": the SOCKS5 handshake is over");
}

Result<SocksAction> Socks5Handshake::afterMethodChoice(std::string_view answer) {
  if (answer[0] != kVersion) {
    std::string text = proxyName_ + " does not speak SOCKS5: its answer to the greeting starts " +
                       hexBytes(answer);
    if (answer == "HT") text += " (\"HT\": an HTTP proxy, to be named http://)";
    return failure(std::move(text));
  }
  const uint8_t method = byteAt(answer, 1);
  if (method == kNoAuthentication) return write(Stage::connectSent, connectRequest_, "CONNECT");
  if (method == kUserPassword && offersCredentials_) {
    return write(Stage::authenticationSent, authentication_, "authentication");
  }
  if (method == kNoAcceptableMethod) {
    return failure(proxyName_ + " accepts none of the offered authentication methods (offered: " +
                   (offersCredentials_
                        ? "no authentication, user and password)"
                        : "no authentication; the proxy URL has no user and password)"));
  }
  return failure(proxyName_ + " chose SOCKS5 authentication method " + std::to_string(method) +
                 ", which was not offered");
}

Result<SocksAction> Socks5Handshake::afterReplyCode(std::string_view answer) {
  if (answer[0] != kVersion) {
    return failure(proxyName_ + " does not speak SOCKS5: its answer to CONNECT starts " +
                   hexBytes(answer));
  }
  const uint8_t code = byteAt(answer, 1);
  if (code != 0) {
    return failure(proxyName_ + " refused CONNECT: SOCKS5 reply " + std::to_string(code) + ", " +
                   std::string(socksReplyMeaning(code)));
  }
  // The reserved byte, then the bound address's type.
  return read(Stage::replyAddressTypeRead, 2, "CONNECT reply");
}

Result<SocksAction> Socks5Handshake::afterAddressType(std::string_view answer) {
  addressType_ = byteAt(answer, 1);
  // The address, then the port.
  if (addressType_ == kIpv4) return read(Stage::replyAddressRead, 4 + 2, "CONNECT reply");
  if (addressType_ == kIpv6) return read(Stage::replyAddressRead, 16 + 2, "CONNECT reply");
  if (addressType_ == kName) return read(Stage::replyNameLengthRead, 1, "CONNECT reply");
  return failure(proxyName_ + " answered CONNECT with bound address type " +
                 std::to_string(addressType_) + ", which SOCKS5 does not define");
}

SocksAction Socks5Handshake::read(Stage stage, size_t size, std::string_view step) {
  stage_ = stage;
  expected_ = size;
  step_ = step;
  SocksAction action;
  action.kind = SocksAction::Kind::read;
  action.size = size;
  action.step = step;
  return action;
}

SocksAction Socks5Handshake::write(Stage stage, std::string bytes, std::string_view step) {
  stage_ = stage;
  expected_ = 0;
  step_ = step;
  SocksAction action;
  action.kind = SocksAction::Kind::write;
  action.bytes = std::move(bytes);
  action.step = step;
  return action;
}

Error Socks5Handshake::failure(std::string text) {
  stage_ = Stage::over;
  expected_ = 0;
  return Error(std::move(text));
}

}  // namespace orvane
