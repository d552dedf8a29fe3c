#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values end at 63, so this cannot be mistaken for one.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> decodeTable() {
  std::array<uint8_t, 256> table{};
  // Zero is the value of 'A', so entries left at zero would let foreign bytes decode as that
  // symbol.
  for (auto& entry : table) entry = kInvalid;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = decodeTable();

Error illegalAt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

// Both directions write through a pointer into text sized once: a file of hundreds of
// megabytes passes through here, and a call per byte would be most of its cost in an
// unoptimised build. Encoding looks up twelve bits at a time, two symbols at once, which
// halves the lookups of a gigabyte's worth of pieces.
constexpr std::array<std::array<char, 2>, 4096> pairTable() {
  std::array<std::array<char, 2>, 4096> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}

constexpr std::array<std::array<char, 2>, 4096> kPairs = pairTable();

size_t base64Size(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

void encodeBase64To(char* to, std::string_view bytes) {
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{from[i]} << 16) | (uint32_t{from[i + 1]} << 8) | from[i + 2];
    std::memcpy(to, kPairs[n >> 12].data(), 2);
    std::memcpy(to + 2, kPairs[n & 0xfff].data(), 2);
    to += 4;
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{from[i]} << 16;
    if (rest == 2) n |= uint32_t{from[i + 1]} << 8;
    *to++ = kAlphabet[n >> 18];
    *to++ = kAlphabet[(n >> 12) & 63];
    *to++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *to++ = '=';
  }
}

std::string encodeBase64(std::string_view bytes) {
  std::string out(base64Size(bytes.size()), '\0');
  encodeBase64To(out.data(), bytes);
  return out;
}

Result<std::string> decodeBase64(std::string_view text) {
  // Every four symbols give at most three bytes.
  std::string out((text.size() + 3) / 4 * 3, '\0');
  char* to = out.data();
  // One quantum of four symbols at a time.
  uint8_t quantum[4] = {};
  size_t filled = 0;
  size_t padding = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (isLineBreak(c)) continue;
    if (padding > 0 && c != '=') return illegalAt(pos);  // data after the padding
    if (c == '=') {
      // Padding may only fill the last one or two places of a quantum.
      if (filled < 2) return illegalAt(pos);
      ++padding;
      quantum[filled++] = 0;
    } else {
      const uint8_t value = kDecode[static_cast<unsigned char>(c)];
      if (value == kInvalid) return illegalAt(pos);
      quantum[filled++] = value;
    }
    if (filled < 4) continue;
    const uint32_t n = (uint32_t{quantum[0]} << 18) | (uint32_t{quantum[1]} << 12) |
                       (uint32_t{quantum[2]} << 6) | uint32_t{quantum[3]};
    *to++ = static_cast<char>(n >> 16);
    if (padding < 2) *to++ = static_cast<char>((n >> 8) & 0xff);
    if (padding < 1) *to++ = static_cast<char>(n & 0xff);
    filled = 0;
    if (padding > 0) padding = 3;  // the text must end here: nothing but line breaks may follow
  }
  if (filled != 0) return illegalAt(text.size());
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

}  // namespace orvane
