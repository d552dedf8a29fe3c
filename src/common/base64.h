// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), as both peers
// write it. Padding is required and only line breaks may be skipped; bits that the padding
// leaves unused are ignored, as common decoders do.
#pragma once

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

}  // namespace orvane
