/*
 * Converts between bytes and base64 text, three bytes to four symbols, through a 24-bit number cut
 * into 8-bit or 6-bit pieces. Both directions rest on the same alphabet: the encoder indexes it,
 * and the decoder uses a reverse table computed from it at compile time. Encoding cannot refuse
 * its input, whereas decoding stops at the first illegal byte and returns its offset instead of
 * partial output.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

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

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole quanta: 4 bytes give 6 / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The unsigned casts keep bytes from 0x80 up from spreading sign bits over their neighbours.
    // "Man" becomes 0x4d616e, written "TWFu".
    const uint32_t n = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two symbols and "==", two give three and "=": "M" is 0x4d0000, written
    // "TQ==".
    uint32_t n = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // One quantum of four symbols at a time.
  std::array<uint8_t, 4> quantum{};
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
      // Fills the place with zero bits; `padding` decides below how many bytes are kept.
      quantum[filled++] = 0;
    } else {
      const uint8_t value = kDecode[static_cast<unsigned char>(c)];
      if (value == kInvalid) return illegalAt(pos);
      quantum[filled++] = value;
    }
    if (filled < 4) continue;
    const uint32_t n = (uint32_t{quantum[0]} << 18) | (uint32_t{quantum[1]} << 12) |
                       (uint32_t{quantum[2]} << 6) | uint32_t{quantum[3]};
    out += static_cast<char>(n >> 16);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(n & 0xff);
    filled = 0;
    // A further '=' then fails as well, since `filled` is back at 0: "QQ===" is refused at byte 4.
    if (padding > 0) padding = 3;  // the text must end here: nothing but line breaks may follow
  }
  // The input ended inside a quantum, so the offset is one past its last byte: 3 for "QUI". Empty
  // text passes and gives an empty result.
  if (filled != 0) return illegalAt(text.size());
  return out;
}

}  // namespace orvane
