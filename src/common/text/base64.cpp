#include "common/text/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> decodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = decodeTable();

// A symbol's six bits already in their place among a quantum's 24, one table per place, and
// kNotPlain for every byte that is not a symbol ("=", line breaks, anything else): a quantum
// of four plain symbols is then four loads and one test. This is most of a large file's cost.
constexpr uint32_t kNotPlain = 0x80000000u;

constexpr std::array<uint32_t, 256> placedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    table[c] = kDecode[c] == kInvalid ? kNotPlain : uint32_t{kDecode[c]} << shift;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kPlaced0 = placedTable(18);
constexpr std::array<uint32_t, 256> kPlaced1 = placedTable(12);
constexpr std::array<uint32_t, 256> kPlaced2 = placedTable(6);
constexpr std::array<uint32_t, 256> kPlaced3 = placedTable(0);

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
  std::string out(Base64Decoder::maxDecodedSize(text.size()), '\0');
  Base64Decoder decoder;
  auto written = decoder.decode(text, out.data());
  if (!written) return written.error();
  if (Status ended = decoder.finish(); !ended) return ended.error();
  out.resize(*written);
  return out;
}

Result<size_t> Base64Decoder::decode(std::string_view piece, char* out) {
  const auto* text = reinterpret_cast<const unsigned char*>(piece.data());
  const size_t size = piece.size();
  char* to = out;
  size_t pos = 0;
  while (pos < size) {
    // Whole quanta of plain symbols, while no quantum is under way.
    if (filled_ == 0 && padding_ == 0) {
      for (; pos + 4 <= size; pos += 4) {
        const uint32_t n = kPlaced0[text[pos]] | kPlaced1[text[pos + 1]] | kPlaced2[text[pos + 2]] |
                           kPlaced3[text[pos + 3]];
        if (n & kNotPlain) break;
        to[0] = static_cast<char>(n >> 16);
        to[1] = static_cast<char>((n >> 8) & 0xff);
        to[2] = static_cast<char>(n & 0xff);
        to += 3;
      }
      if (pos >= size) break;
    }
    // Anything else one symbol at a time: line breaks, padding, a quantum split by either or
    // by the end of the piece, and the byte that fails.
    const char c = piece[pos];
    const size_t at = offset_ + pos;
    ++pos;
    if (isLineBreak(c)) continue;
    if (padding_ > 0 && c != '=') return illegalAt(at);  // data after the padding
    if (c == '=') {
      // Padding may only fill the last one or two places of a quantum.
      if (filled_ < 2) return illegalAt(at);
      ++padding_;
      quantum_[filled_++] = 0;
    } else {
      const uint8_t value = kDecode[static_cast<unsigned char>(c)];
      if (value == kInvalid) return illegalAt(at);
      quantum_[filled_++] = value;
    }
    if (filled_ < 4) continue;
    const uint32_t n = (uint32_t{quantum_[0]} << 18) | (uint32_t{quantum_[1]} << 12) |
                       (uint32_t{quantum_[2]} << 6) | uint32_t{quantum_[3]};
    *to++ = static_cast<char>(n >> 16);
    if (padding_ < 2) *to++ = static_cast<char>((n >> 8) & 0xff);
    if (padding_ < 1) *to++ = static_cast<char>(n & 0xff);
    filled_ = 0;
    if (padding_ > 0) padding_ = 3;  // the text must end here: nothing but line breaks may follow
  }
  offset_ += size;
  return static_cast<size_t>(to - out);
}

Status Base64Decoder::finish() const {
  if (filled_ != 0) return illegalAt(offset_);
  return {};
}

}  // namespace orvane
