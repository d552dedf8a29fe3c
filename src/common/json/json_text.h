// The JSON writing and reading rules every part of the connector follows:
// - written JSON is compact; '<', '>' and '&' inside strings become \u003c, \u003e, \u0026;
// - bytes that are not valid UTF-8 are accepted and become U+FFFD, on reading and writing;
// - nesting deeper than kMaxDepth is refused while scanning, before any tree is built, since
//   the tree's copy and dump recurse and a deep value from a peer could exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orvane::json {

inline constexpr size_t kMaxDepth = 1000;

struct ValueSpan {
  size_t begin = 0;           // first byte of the value
  size_t end = 0;             // one past its last byte
  bool needsRepair = false;   // holds invalid UTF-8 or a lone surrogate escape
  bool notCompact = false;    // white space between tokens, or '<', '>', '&' in a string
  bool negativeZero = false;  // an integer written "-0": the parse makes it a float

  // True when appendCompact would write the value's bytes unchanged.
  bool copiesAsIs() const { return !needsRepair && !notCompact; }
};

// Validates the one JSON value that starts at `pos` (white space before it is skipped)
// and tells where it ends. Nothing after the value is looked at.
Result<ValueSpan> scanValue(std::string_view text, size_t pos = 0);

// Appends a value that passed scanValue in compact form: white space between tokens
// dropped, member order and number texts kept, strings repaired and escaped by the rules above.
void appendCompact(std::string& out, std::string_view value);

// The position of the first byte at or after `i` that a string cannot hold as it is (a
// quote, escape, markup or control character, or part of a multi-byte sequence).
size_t skipPlain(std::string_view text, size_t i);

// Appends `s` as a quoted JSON string by the rules above.
void appendString(std::string& out, std::string_view s);

// The same without the quotes: what stands between them. A text written in pieces that each
// end on a character boundary comes out as appendString writes it whole.
void appendEscaped(std::string& out, std::string_view s);

// Decodes the JSON string whose opening quote is at `pos`; on success `pos` is moved past
// the closing quote. Invalid UTF-8 and lone surrogates decode to U+FFFD.
Result<std::string> decodeString(std::string_view text, size_t& pos);

// A JSON string read in pieces, for a text too long to decode whole (a file's base64 where it
// lies in its message). The pieces together are what decodeString gives, and each ends on a
// character boundary: a run of plain bytes (base64 is one throughout) is handed out as a view
// into the text itself, anything else is decoded into a buffer of the reader's own, about
// kPieceSize bytes at a time.
class StringPieces {
 public:
  static constexpr size_t kPieceSize = 64 * 1024;

  // The string whose opening quote is at `quote` in `text`, a value that passed scanValue.
  StringPieces(std::string_view text, size_t quote) : text_(text), pos_(quote + 1) {}

  // A text already decoded (a string of a tree), handed out whole as one piece.
  static StringPieces ofDecoded(std::string_view decoded) {
    StringPieces pieces(decoded, 0);
    pieces.pos_ = 0;
    pieces.decoded_ = true;
    return pieces;
  }

  // The next piece, valid until the next call; empty once the string has ended.
  std::string_view next();

 private:
  std::string_view text_;
  size_t pos_;
  bool decoded_ = false;
  bool ended_ = false;
  std::string buffer_;
};

// Parses a text that holds exactly one JSON value (white space around it allowed). Every
// number is a 64-bit float in value, so "-0", like "-0.0", reads as the float negative zero,
// which is written "-0" again: the JSON library alone takes it for the integer 0.
Result<nlohmann::json> parse(std::string_view text);

// Parses the value that scanValue found at `span` in `text`.
Result<nlohmann::json> parseScanned(std::string_view text, const ValueSpan& span);

// Writes a tree compactly by the rules above; objects come out sorted by key. Integers are
// written exactly; floating-point numbers as appendFloat writes them.
std::string dump(const nlohmann::json& value);

// Appends a 64-bit float in the shortest form that reads back the same, in a form that a
// reader expecting an integer takes when the value is whole: plain digits without a fraction
// from 1e-6 up to below 1e21 ("5", "100000000000000000000", "2.5", "0.000001"), the exponent
// form outside ("1e+21", "1.5e-7"). Not-a-number and infinities, which JSON cannot hold,
// are written as null.
void appendFloat(std::string& out, double value);

}  // namespace orvane::json
