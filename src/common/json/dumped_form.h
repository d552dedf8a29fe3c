// Whether a JSON text is already what parsing it into a tree and writing the tree again
// (json::dump) would give, byte for byte. Such a text can be passed on as it is, which spares
// the hot relay path a tree of allocations for every peer's request.
#pragma once

#include <string_view>

namespace orvane::json {

// True when `value`, one JSON value, is compact and has members sorted by key with no key
// twice, numbers only as integers of at most 18 digits (no fraction, exponent or "-0") and
// strings escaped exactly as appendString writes them. False means "not sure": the caller
// takes the tree's way.
bool isInDumpedForm(std::string_view value);

}  // namespace orvane::json
