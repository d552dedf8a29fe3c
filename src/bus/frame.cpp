#include "bus/frame.h"

#include <array>

namespace orvane {
namespace {

class FrameCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "frame"; }
  std::string message(int value) const override {
    switch (static_cast<FrameErrc>(value)) {
      case FrameErrc::endOfInput:
        return "EOF";
      case FrameErrc::unexpectedEnd:
        return "unexpected EOF";
      case FrameErrc::tooLarge:
        return "frame too large";
    }
    return "frame error";
  }
};

Error frameTooLarge(uint64_t size) {
  return Error("frame too large: " + std::to_string(size), FrameErrc::tooLarge);
}

// Fills `size` bytes. Ending before the first byte is the clean end of input when
// `endIsClean`; ending later is always an unexpected end.
Status readFull(ByteReader& in, char* buffer, size_t size, bool endIsClean) {
  size_t got = 0;
  while (got < size) {
    auto n = in.read(buffer + got, size - got);
    if (!n) return n.error();
    if (*n == 0) {
      if (got == 0 && endIsClean) return Error("EOF", FrameErrc::endOfInput);
      return Error("unexpected EOF", FrameErrc::unexpectedEnd);
    }
    got += *n;
  }
  return {};
}

}  // namespace

const std::error_category& frameCategory() {
  static const FrameCategory category;
  return category;
}

bool isEndOfInput(const Error& error) {
  return error.code() == FrameErrc::endOfInput;
}

Result<std::string> encodeFrame(const Envelope& envelope) {
  // Raw members that alone pass the limit (a relayed request of hundreds of megabytes) are
  // measured, not copied, to tell the frame's length.
  const size_t rawLength =
      envelope.Result.text().size() + envelope.Params.text().size() + envelope.Meta.text().size();
  if (rawLength > kMaxFrameSize) return frameTooLarge(envelopeTextSize(envelope));
  std::string frame(4, '\0');
  appendEnvelope(frame, envelope);
  const size_t size = frame.size() - 4;
  if (size > kMaxFrameSize) return frameTooLarge(size);
  const auto n = static_cast<uint32_t>(size);
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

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
