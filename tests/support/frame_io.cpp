#include "support/frame_io.h"

#include <array>
#include <cstdint>

namespace orvane {

std::string encodeEnvelope(const Envelope& envelope) {
  std::string text;
  appendEnvelope(text, envelope);
  return text;
}

namespace {

// Fills `size` bytes. Ending before the first byte is the clean end of input when
// `endIsClean`; ending later is always an unexpected end.
Status readFull(ByteReader& in, char* buffer, size_t size, bool endIsClean) {
  size_t got = 0;
  // A read may return less than was asked, so each one continues at `got`; a zero size succeeds
  // without reading.
  while (got < size) {
    auto n = in.read(buffer + got, size - got);
    if (!n) return n.error();
    if (*n == 0) return got == 0 && endIsClean ? endOfInputError() : unexpectedEndError();
    got += *n;
  }
  return {};
}

}  // namespace

Status writeFrame(ByteWriter& out, const Envelope& envelope) {
  auto frame = encodeFrame(envelope);
  if (!frame) return frame.error();
  return out.write(*frame);
}

Result<std::string> readFrameText(ByteReader& in) {
  std::array<unsigned char, 4> header{};
  if (auto status = readFull(in, reinterpret_cast<char*>(header.data()), header.size(), true);
      !status) {
    return status.error();
  }
  // Big-endian: 00 00 01 02 gives 258. Widening first keeps a high byte of 0x80 or more from
  // overflowing a signed int.
  const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                     (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  if (n > kMaxFrameSize) return frameTooLarge(n);
  std::string text(n, '\0');
  if (auto status = readFull(in, text.data(), n, true); !status) return status.error();
  return text;
}

Result<Envelope> readFrame(ByteReader& in) {
  auto text = readFrameText(in);
  if (!text) return text.error();
  return decodeEnvelope(*text);
}

}  // namespace orvane
