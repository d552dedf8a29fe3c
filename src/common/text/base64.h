// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), as both peers
// write it. Padding is required and only line breaks may be skipped; bits that the padding
// leaves unused are ignored, as common decoders do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

std::string encodeBase64(std::string_view bytes);

// The same written at `out`, which has room for base64Size(bytes.size()) characters: for a file
// encoded a piece at a time into room that is used again.
size_t base64Size(size_t bytes);
void encodeBase64To(char* out, std::string_view bytes);

// Carriage returns and line feeds anywhere in `text` are skipped. Any other byte outside
// the alphabet, missing padding or data after the padding give "illegal base64 data at input
// byte N", N counting the bytes of `text` as given. Set bits before the padding ("QR==") are
// dropped: peers' encoders that leave them set are still read.
Result<std::string> decodeBase64(std::string_view text);

// The same decoding of a text that comes in pieces, so that a file of hundreds of megabytes
// is decoded where its text lies, a piece at a time, and never held whole: it accepts and
// refuses exactly what decodeBase64 does with the whole text, and its errors count the bytes
// of the whole text. A piece may end anywhere, inside a quantum of four symbols too.
class Base64Decoder {
 public:
  // The most bytes that decode() writes for a piece of `textSize` bytes.
  static constexpr size_t maxDecodedSize(size_t textSize) { return (textSize + 3) / 4 * 3; }

  // Decodes the next piece into `out`, which has room for maxDecodedSize(piece.size())
  // bytes, and tells how many it wrote. After an error the decoder is not to be used again.
  Result<size_t> decode(std::string_view piece, char* out);

  // The text has ended: fails when it ended inside a quantum (padding missing).
  Status finish() const;

 private:
  uint8_t quantum_[4] = {};
  size_t filled_ = 0;   // symbols of the current quantum so far
  size_t padding_ = 0;  // "=" in it; 3 once a padded quantum has ended the text
  size_t offset_ = 0;   // bytes of the text before the current piece
};

}  // namespace orvane
