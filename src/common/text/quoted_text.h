// A text shown inside an error message as a double-quoted literal, so that a name full of
// quotes, line breaks or invisible characters cannot blur where it starts and ends.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// `text` in double quotes: a backslash before each '"' and '\', the usual escapes (\n, \t,
// ...) for control characters, \xNN for other control bytes and for bytes that are not
// UTF-8, \uNNNN or \UNNNNNNNN for invisible and private-use characters; every other
// printable character, non-ASCII included, stands as it is.
std::string quoteText(std::string_view text);

}  // namespace orvane
