// Base64 text as a peer sends it (inline uploads, downloaded files): decoding fails only
// by a value, any bytes survive a round trip, and a text that decodes is the encoding of its
// bytes, line breaks and the unused bits before the padding aside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/base64.h"
#include "fuzz_check.h"

namespace {

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

constexpr std::string_view kSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The encoding of the decoded bytes may differ from the text only in the symbol before the
// padding, and there only in the bits that the padding leaves unused.
void checkSameButUnusedBits(const std::string& given, const std::string& encoded) {
  FUZZ_CHECK(encoded.size() == given.size());
  const size_t padding = given.size() - (given.find_last_not_of('=') + 1);
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] == encoded[i]) continue;
    FUZZ_CHECK(padding > 0 && i + padding + 1 == given.size());
    const size_t kept = padding == 1 ? 0x3c : 0x30;
    FUZZ_CHECK((kSymbols.find(given[i]) & kept) == (kSymbols.find(encoded[i]) & kept));
  }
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
    checkSameButUnusedBits(withoutLineBreaks(text), orvane::encodeBase64(*decoded));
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
