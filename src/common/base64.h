// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), as both peers
// write it. Decoding is strict: padding is required and only line breaks may be skipped.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

std::string encodeBase64(std::string_view bytes);

// Carriage returns and line feeds anywhere in `text` are skipped. Any other byte outside
// the alphabet, missing padding, bits left over or unused bits before the padding that are
// not zero give "illegal base64 data at input byte N", N counting the bytes of `text` as given.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace orvane
