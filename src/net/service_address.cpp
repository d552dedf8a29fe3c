#include "net/service_address.h"
#include "common/text/ascii_case.h"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvane {

std::string hostPortText(std::string_view host, std::string_view port) {
  std::string text;
  // A colon marks an IPv6 literal: "::1" and "443" give "[::1]:443". The host must come without
  // brackets, or it would get a second pair.
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(port);
}

Result<ServiceAddress> parseHttpUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  // The parser's message names no part of the input, which may hold a secret.
  if (!parsed) return Error("parse url: " + parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  // Boost.URL 1.81 ends the authority at the first byte its grammar cannot take and reads the
  // rest as the path: "http://10.0.0.1x:8080/upload" would be 10.0.0.1 on port 80, while curl,
  // given the same text, goes elsewhere.
  if (url.has_authority() && !url.encoded_path().empty() && !url.encoded_path().starts_with('/')) {
    return Error("parse url: invalid authority");
  }
  const std::string scheme = lowerAscii(url.scheme());
  ServiceAddress out;
  if (scheme == "https") {
    out.secure = true;
  } else if (scheme != "http") {
    return Error("unsupported url scheme \"" + scheme + "\" (want http or https)");
  }
  if (!url.has_authority() || url.encoded_host().empty()) return Error("url has no host");
  out.host = url.host_type() == boost::urls::host_type::ipv6
                 ? std::string(url.encoded_host_address())
                 : std::string(url.host());
  out.port =
      url.has_port() && !url.port().empty() ? std::string(url.port()) : (out.secure ? "443" : "80");
  return out;
}

bool holdsControlCharacter(std::string_view text) {
  // As unsigned char, UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters.
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace orvane
