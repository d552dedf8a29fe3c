// Base64 text as a peer sends it (inline uploads, downloaded files): decoding fails only
// by a value, any bytes survive a round trip, and a text that decodes is the one encoding
// of its bytes, line breaks aside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "fuzz_check.h"

namespace {

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

void checkRoundTrip(std::string_view bytes) {
  const std::string encoded = orvane::encodeBase64(bytes);
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  auto decoded = orvane::decodeBase64(encoded);
  FUZZ_CHECK(decoded);
  FUZZ_CHECK(*decoded == bytes);
}

void checkDecoding(std::string_view text) {
  auto decoded = orvane::decodeBase64(text);
  if (decoded) {
    FUZZ_CHECK(orvane::encodeBase64(*decoded) == withoutLineBreaks(text));
    return;
  }
  // The error names a byte of the text as given.
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  const std::string& error = decoded.error().text();
  FUZZ_CHECK(error.starts_with(kPrefix));
  const size_t offset = std::stoul(error.substr(kPrefix.size()));
  FUZZ_CHECK(offset <= text.size());
  FUZZ_CHECK(offset == text.size() || (text[offset] != '\r' && text[offset] != '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(input);
  checkDecoding(input);
  return 0;
}
