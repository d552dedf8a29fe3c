// The cloud host's address as configured: parsing never crashes, refuses all but plain
// "ws"/"wss" URLs, and what it hands the dialler can go into the upgrade request as it is.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_url.h"
#include "fuzz_check.h"

namespace {

// Visible ASCII only: no blank, control byte or line break can reach a request line or header.
bool isVisibleAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void checkRefusal(const orvane::Error& error) {
  const std::string& text = error.text();
  FUZZ_CHECK(text.starts_with("parse host url: ") ||
             text.starts_with("unsupported host url scheme \"") ||
             text == "host url must not carry user information" || text == "host url has no host");
}

void checkUrl(std::string_view text, const orvane::CloudUrl& url) {
  const std::string scheme = lower(text.substr(0, text.find(':')));
  FUZZ_CHECK(scheme == (url.secure ? "wss" : "ws"));
  FUZZ_CHECK(!url.host.empty());
  FUZZ_CHECK(!url.port.empty() && isDigits(url.port));
  FUZZ_CHECK(!url.target.empty() && url.target[0] == '/');
  FUZZ_CHECK(isVisibleAscii(url.target));
  FUZZ_CHECK(isVisibleAscii(url.hostHeader));
  FUZZ_CHECK(url.target.find('#') == std::string::npos);
  FUZZ_CHECK(url.hostHeader.find('@') == std::string::npos);
  FUZZ_CHECK(url.logName.starts_with(url.hostHeader));
  // The log name leaves out the query, where a token travels; only a path that spells a
  // question mark in percent-encoding shows one.
  if (text.find('%') == std::string_view::npos) {
    FUZZ_CHECK(url.logName.find('?') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = orvane::parseCloudUrl(input);
  if (!url) {
    checkRefusal(url.error());
  } else {
    checkUrl(input, *url);
    (void)orvane::isLoopbackHost(url->host);
  }
  (void)orvane::isLoopbackHost(std::string(input));
  return 0;
}
