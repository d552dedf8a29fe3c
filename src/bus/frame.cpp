/*
 * Builds the bytes of a frame and defines the errors that reading and writing frames can end in.
 * Each error carries a code as well as its text, so callers can tell a clean end from a broken one
 * without comparing strings.
 */
#include "bus/frame.h"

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
    // Reached only by a value outside the enumeration.
    return "frame error";
  }
};

}  // namespace

// Error codes compare their categories by address, so all of them must share this one instance.
const std::error_category& frameCategory() {
  static const FrameCategory category;
  return category;
}

bool isEndOfInput(const Error& error) {
  return error.code() == FrameErrc::endOfInput;
}

Error frameTooLarge(uint64_t size) {
  return Error("frame too large: " + std::to_string(size), FrameErrc::tooLarge);
}

Error endOfInputError() {
  return Error("EOF", FrameErrc::endOfInput);
}

Error unexpectedEndError() {
  return Error("unexpected EOF", FrameErrc::unexpectedEnd);
}

Result<std::string> encodeFrame(const Envelope& envelope) {
  // Raw members that alone pass the limit (a relayed request of hundreds of megabytes) are
  // measured, not copied, to tell the frame's length.
  const size_t rawLength =
      envelope.Result.text().size() + envelope.Params.text().size() + envelope.Meta.text().size();
  if (rawLength > kMaxFrameSize) return frameTooLarge(envelopeTextSize(envelope));
  // Reserves the header's place, filled in once the length of the text is known.
  std::string frame(4, '\0');
  appendEnvelope(frame, envelope);
  const size_t size = frame.size() - 4;
  // Names, text members and escapes can pass the limit even when the raw members did not. The
  // check also keeps the narrowing to 32 bits below lossless.
  if (size > kMaxFrameSize) return frameTooLarge(size);
  const auto n = static_cast<uint32_t>(size);
  // Highest byte first: a text of 300 bytes gives 0, 0, 1, 44.
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

}  // namespace orvane
