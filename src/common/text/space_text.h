// White space as the peers trim a text: the ASCII blanks and the Unicode space characters
// (no-break space, the typographic spaces, the ideographic space...).
#pragma once

#include <string_view>

namespace orvane {

// `s` without white space at either end. Bytes that are not UTF-8 are never white space.
std::string_view trimSpace(std::string_view s);

}  // namespace orvane
