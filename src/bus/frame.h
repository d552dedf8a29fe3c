// A frame is one envelope on the bus: a 4-byte big-endian length, then that many bytes
// of JSON text. Lengths above kMaxFrameSize are refused by both sides.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "bus/envelope.h"
#include "common/error.h"

namespace orvane {

inline constexpr uint32_t kMaxFrameSize = 16 * 1024 * 1024;

enum class FrameErrc { endOfInput = 1, unexpectedEnd, tooLarge };
const std::error_category& frameCategory();
inline std::error_code make_error_code(FrameErrc e) {
  return {static_cast<int>(e), frameCategory()};
}

// True for the clean end of input: nothing, or nothing after a whole header.
bool isEndOfInput(const Error& error);

// "frame too large: <size>"
Error frameTooLarge(uint64_t size);
// "EOF": the input ended where a frame would start.
Error endOfInputError();
// "unexpected EOF": the input ended inside a frame.
Error unexpectedEndError();

// The frame's bytes, header and text; an error when the text is too large.
Result<std::string> encodeFrame(const Envelope& envelope);

}  // namespace orvane

template <>
struct std::is_error_code_enum<orvane::FrameErrc> : std::true_type {};
