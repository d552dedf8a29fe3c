#include "cloud/cloud_url.h"
#include "common/text/ascii_case.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvane {

Result<CloudUrl> parseCloudUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  // The parser's own message names no part of the input, so the token cannot leak through it.
  if (!parsed) return Error("parse host url: " + parsed.error().message());
  const boost::urls::url_view& url = *parsed;

  CloudUrl out;
  const std::string scheme = lowerAscii(url.scheme());
  if (scheme == "ws") {
    out.secure = false;
  } else if (scheme == "wss") {
    out.secure = true;
  } else {
    return Error("unsupported host url scheme \"" + scheme + "\" (want ws or wss)");
  }
  if (url.has_userinfo()) return Error("host url must not carry user information");
  if (!url.has_authority() || url.encoded_host().empty()) return Error("host url has no host");

  out.host = url.host_type() == boost::urls::host_type::ipv6
                 ? std::string(url.encoded_host_address())
                 : std::string(url.host());
  out.port = url.has_port() ? std::string(url.port()) : (out.secure ? "443" : "80");
  if (out.port.empty()) out.port = out.secure ? "443" : "80";
  out.hostHeader = std::string(url.encoded_host_and_port());

  std::string path(url.encoded_path());
  // Boost.URL 1.81 ends the authority at the first byte its grammar cannot take and reads
  // the rest as the path, so "ws://h:80x/" would dial port 80 for the target "x/".
  if (!path.empty() && path[0] != '/') return Error("parse host url: invalid authority");
  if (path.empty()) path = "/";
  out.target = path;
  if (url.has_query()) out.target += "?" + std::string(url.encoded_query());
  out.logName = std::string(url.encoded_host_and_port()) + std::string(url.path());
  return out;
}

bool isLoopbackHost(const std::string& host) {
  const std::string lower = lowerAscii(host);
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace orvane
