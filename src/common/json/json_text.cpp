#include "common/json/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text/ascii_case.h"

namespace orvane::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Reads the four hex digits of a \u escape whose 'u' is at s[i]; -1 when malformed.
long readHex4(std::string_view s, size_t i) {
  if (i + 4 >= s.size()) return -1;
  long v = 0;
  for (size_t k = 1; k <= 4; ++k) {
    const int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool isHighSurrogate(long u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(long u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// True when s[i] starts "\uDC00".."\uDFFF".
bool lowSurrogateEscapeAt(std::string_view s, size_t i) {
  return i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' && isLowSurrogate(readHex4(s, i + 1));
}

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Error syntaxError(std::string_view what, size_t offset) {
  return Error("invalid JSON: " + std::string(what) + " at offset " + std::to_string(offset));
}

Error unexpectedEnd() {
  return Error("invalid JSON: unexpected end of input");
}

Error unexpectedChar(std::string_view text, size_t pos) {
  if (pos >= text.size()) return unexpectedEnd();
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x20 && c < 0x7f) {
    return syntaxError(std::string("unexpected character '") + static_cast<char>(c) + "'", pos);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  return syntaxError(std::string("unexpected byte 0x") + kHex[c >> 4] + kHex[c & 0xf], pos);
}

// Bytes that a string scan must look at; every other byte is plain ASCII text.
constexpr std::array<bool, 256> kStringSpecial = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c) {
    special[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  }
  return special;
}();

// One scan of a value. The token readers return the position after their token, or kFailed
// once `failure` holds why: every value a peer sends passes through here, token by token, and
// an Error is built only for the one that fails.
constexpr size_t kFailed = std::string_view::npos;

struct Scan {
  std::string_view text;
  ValueSpan span;
  std::optional<Error> failure;

  size_t fail(Error error) {
    failure = std::move(error);
    return kFailed;
  }

  // Validates the string whose quote is at text[pos].
  size_t string(size_t pos) {
    size_t i = pos + 1;
    while (i < text.size()) {
      i = skipPlain(text, i);
      if (i >= text.size()) break;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"') return i + 1;
      if (c < 0x20) return fail(syntaxError("control character in string", i));
      if (c == '\\') {
        if (i + 1 >= text.size()) return fail(unexpectedEnd());
        const char e = text[i + 1];
        if (e == 'u') {
          const long u = readHex4(text, i + 1);
          if (u < 0) {
            return fail(i + 5 >= text.size() ? unexpectedEnd() : syntaxError("bad \\u escape", i));
          }
          if (isHighSurrogate(u) && lowSurrogateEscapeAt(text, i + 6)) {
            i += 12;
            continue;
          }
          if (isHighSurrogate(u) || isLowSurrogate(u)) span.needsRepair = true;
          i += 6;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
            e != 't') {
          return fail(syntaxError("bad escape", i));
        }
        i += 2;
        continue;
      }
      if (c < 0x80) {
        if (c == '<' || c == '>' || c == '&') span.notCompact = true;
        ++i;
        continue;
      }
      const size_t n = utf8SequenceLength(text, i);
      if (n == 0) {
        span.needsRepair = true;
        ++i;
      } else {
        i += n;
      }
    }
    return fail(unexpectedEnd());
  }

  size_t number(size_t pos) {
    size_t i = pos;
    if (i < text.size() && text[i] == '-') ++i;
    if (i >= text.size()) return fail(unexpectedEnd());
    if (text[i] == '0') {
      ++i;
      if (i - pos == 2 &&
          (i >= text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E'))) {
        span.negativeZero = true;
      }
    } else if (isAsciiDigit(text[i])) {
      while (i < text.size() && isAsciiDigit(text[i])) ++i;
    } else {
      return fail(unexpectedChar(text, i));
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i >= text.size()) return fail(unexpectedEnd());
      if (!isAsciiDigit(text[i])) return fail(unexpectedChar(text, i));
      while (i < text.size() && isAsciiDigit(text[i])) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (i >= text.size()) return fail(unexpectedEnd());
      if (!isAsciiDigit(text[i])) return fail(unexpectedChar(text, i));
      while (i < text.size() && isAsciiDigit(text[i])) ++i;
    }
    return i;
  }

  size_t literal(size_t pos, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos + k >= text.size()) return fail(unexpectedEnd());
      if (text[pos + k] != word[k]) return fail(unexpectedChar(text, pos + k));
    }
    return pos + word.size();
  }
};

size_t skipSpace(std::string_view text, size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// Replaces '<', '>' and '&' in a compact JSON text; they can only stand inside strings.
std::string escapeMarkup(std::string text) {
  size_t extra = 0;
  for (char c : text) extra += (c == '<' || c == '>' || c == '&') ? 5 : 0;
  if (extra == 0) return text;
  std::string out;
  out.reserve(text.size() + extra);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The value with every integer "-0" written "-0.0". The JSON library reads "-0" as the
// integer 0, which loses the sign that the value has as a float; "-0.0" it reads as the
// float. A '-' outside strings starts a number or an exponent's sign, which follows 'e'.
std::string negativeZerosAsFloats(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    out += c;
    if (c == '"') {
      for (++i; value[i] != '"'; ++i) {
        out += value[i];
        if (value[i] == '\\') out += value[++i];
      }
      out += '"';
    } else if (c == '-' && value[i + 1] == '0' &&
               (i == 0 || (value[i - 1] != 'e' && value[i - 1] != 'E'))) {
      const char after = i + 2 < value.size() ? value[i + 2] : '\0';
      out += '0';
      ++i;
      if (after != '.' && after != 'e' && after != 'E') out += ".0";
    }
  }
  return out;
}

// The containers around the scan position, '{' or '[' each. There are at most kMaxDepth, so
// they fit on the stack: a scan allocates nothing.
class OpenContainers {
 public:
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kinds_.size(); }
  char back() const { return kinds_[size_ - 1]; }
  void push_back(char kind) { kinds_[size_++] = kind; }
  void pop_back() { --size_; }

 private:
  std::array<char, kMaxDepth> kinds_;
  size_t size_ = 0;
};

}  // namespace

namespace {

// A long run of plain bytes, sixteen at a time where the processor allows: a file's base64
// inside a message is hundreds of megabytes of them, which the scan, the search for such texts
// and their reading each pass over once. Out of line: the short strings that are most of a
// message never come here.
[[gnu::noinline]] size_t skipPlainRun(std::string_view text, size_t i) {
#if defined(__SSE2__)
  const char* const bytes = text.data();
  const __m128i controlBelow = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Compared as signed bytes, those from 0x80 up are below 0x20 too.
    __m128i special = _mm_cmplt_epi8(v, controlBelow);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, less));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, greater));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, ampersand));
    if (const int found = _mm_movemask_epi8(special); found != 0) {
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
  }
#endif
  while (i < text.size() && !kStringSpecial[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Most strings of a message are short (a kind, an id, a method): their bytes, looked at one by
// one where the caller is, find the end before a vector would be set up.
inline size_t skipPlainAt(std::string_view text, size_t i) {
  constexpr size_t kShort = 64;
  const size_t shortEnd = std::min(text.size(), i + kShort);
  while (i < shortEnd && !kStringSpecial[static_cast<unsigned char>(text[i])]) ++i;
  if (i < shortEnd || i == text.size()) return i;
  return skipPlainRun(text, i);
}

}  // namespace

size_t skipPlain(std::string_view text, size_t i) {
  return skipPlainAt(text, i);
}

Result<ValueSpan> scanValue(std::string_view text, size_t pos) {
  OpenContainers open;
  Scan scan{text, {}, {}};
  ValueSpan& span = scan.span;
  size_t i = skipSpace(text, pos);
  span.begin = i;
  // White space inside the value means its compact form differs from its text.
  const auto skipInner = [&](size_t from) {
    const size_t to = skipSpace(text, from);
    if (to != from) span.notCompact = true;
    return to;
  };

  enum class Next { value, afterValue, objectKey };
  Next next = Next::value;
  while (true) {
    if (next == Next::objectKey) {
      i = skipInner(i);
      if (i >= text.size()) return unexpectedEnd();
      if (text[i] != '"') return unexpectedChar(text, i);
      const size_t end = scan.string(i);
      if (end == kFailed) return std::move(*scan.failure);
      i = skipInner(end);
      if (i >= text.size()) return unexpectedEnd();
      if (text[i] != ':') return unexpectedChar(text, i);
      ++i;
      next = Next::value;
      continue;
    }
    if (next == Next::afterValue) {
      if (open.empty()) break;
      i = skipInner(i);
      if (i >= text.size()) return unexpectedEnd();
      const char close = open.back() == '{' ? '}' : ']';
      if (text[i] == close) {
        open.pop_back();
        ++i;
        continue;
      }
      if (text[i] != ',') return unexpectedChar(text, i);
      ++i;
      next = open.back() == '{' ? Next::objectKey : Next::value;
      continue;
    }

    i = skipInner(i);
    if (i >= text.size()) return unexpectedEnd();
    const char c = text[i];
    if (c == '{' || c == '[') {
      if (open.full()) {
        return syntaxError("nesting deeper than " + std::to_string(kMaxDepth) + " levels", i);
      }
      open.push_back(c);
      i = skipInner(i + 1);
      if (i < text.size() && text[i] == (c == '{' ? '}' : ']')) {
        open.pop_back();
        ++i;
        next = Next::afterValue;
      } else {
        next = c == '{' ? Next::objectKey : Next::value;
      }
      continue;
    }
    size_t end = kFailed;
    if (c == '"') {
      end = scan.string(i);
    } else if (c == '-' || isAsciiDigit(c)) {
      end = scan.number(i);
    } else if (c == 't') {
      end = scan.literal(i, "true");
    } else if (c == 'f') {
      end = scan.literal(i, "false");
    } else if (c == 'n') {
      end = scan.literal(i, "null");
    } else {
      return unexpectedChar(text, i);
    }
    if (end == kFailed) return std::move(*scan.failure);
    i = end;
    next = Next::afterValue;
  }
  span.end = i;
  return span;
}

void appendCompact(std::string& out, std::string_view value) {
  out.reserve(out.size() + value.size());
  size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    // A string: copy it, repairing and escaping as needed.
    out += '"';
    ++i;
    while (i < value.size() && value[i] != '"') {
      const unsigned char b = static_cast<unsigned char>(value[i]);
      if (b == '\\') {
        if (value[i + 1] == 'u') {
          const long u = readHex4(value, i + 1);
          if (isHighSurrogate(u) && lowSurrogateEscapeAt(value, i + 6)) {
            out.append(value.substr(i, 12));
            i += 12;
          } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            out += "\\ufffd";
            i += 6;
          } else {
            out.append(value.substr(i, 6));
            i += 6;
          }
        } else {
          out.append(value.substr(i, 2));
          i += 2;
        }
      } else if (b == '<') {
        out += "\\u003c";
        ++i;
      } else if (b == '>') {
        out += "\\u003e";
        ++i;
      } else if (b == '&') {
        out += "\\u0026";
        ++i;
      } else if (b < 0x80) {
        out += static_cast<char>(b);
        ++i;
      } else {
        const size_t n = utf8SequenceLength(value, i);
        if (n == 0) {
          out += kReplacement;
          ++i;
        } else {
          out.append(value.substr(i, n));
          i += n;
        }
      }
    }
    out += '"';
    ++i;
  }
}

void appendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Most texts need no escape: they go out in one piece.
  if (skipPlainAt(s, 0) == s.size()) {
    out.append(s);
  } else {
    appendEscaped(out, s);
  }
  out += '"';
}

void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < s.size()) {
    const size_t plainEnd = skipPlainAt(s, i);
    out.append(s.data() + i, plainEnd - i);
    i = plainEnd;
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          const size_t n = utf8SequenceLength(s, i);
          if (n == 0) {
            out += kReplacement;
          } else {
            out.append(s.substr(i, n));
            i += n;
            continue;
          }
        }
    }
    ++i;
  }
}

namespace {

// The byte that a one-letter escape stands for; 0 for a letter that is none ('u' included).
char escapedByte(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
      return e;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Appends what the byte at text[i] inside a string stands for, when skipPlain stopped there
// and it is not the closing quote: an escape, a byte beyond ASCII (a sequence that is not
// UTF-8 becomes U+FFFD) or markup; the position after it, or kFailed with `failure` set.
size_t decodeSpecial(std::string_view text, size_t i, std::string& out,
                     std::optional<Error>& failure) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) {
    failure = syntaxError("control character in string", i);
    return kFailed;
  }
  if (c == '\\') {
    if (i + 1 >= text.size()) {
      failure = unexpectedEnd();
      return kFailed;
    }
    const char e = text[i + 1];
    if (e != 'u') {
      const char byte = escapedByte(e);
      if (byte == 0) {
        failure = syntaxError("bad escape", i);
        return kFailed;
      }
      out += byte;
      return i + 2;
    }
    const long u = readHex4(text, i + 1);
    if (u < 0) {
      failure = syntaxError("bad \\u escape", i);
      return kFailed;
    }
    if (isHighSurrogate(u) && lowSurrogateEscapeAt(text, i + 6)) {
      const long low = readHex4(text, i + 7);
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      return i + 12;
    }
    if (isHighSurrogate(u) || isLowSurrogate(u)) {
      out += kReplacement;
    } else {
      appendUtf8(out, static_cast<unsigned long>(u));
    }
    return i + 6;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return i + 1;
  }
  const size_t n = utf8SequenceLength(text, i);
  if (n == 0) {
    out += kReplacement;
    return i + 1;
  }
  out.append(text.substr(i, n));
  return i + n;
}

}  // namespace

Result<std::string> decodeString(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return unexpectedEnd();
  if (text[pos] != '"') return unexpectedChar(text, pos);
  std::string out;
  std::optional<Error> failure;
  size_t i = pos + 1;
  while (i < text.size()) {
    const size_t plainEnd = skipPlainAt(text, i);
    out.append(text.data() + i, plainEnd - i);
    i = plainEnd;
    if (i >= text.size()) break;
    if (text[i] == '"') {
      pos = i + 1;
      return out;
    }
    i = decodeSpecial(text, i, out, failure);
    if (i == kFailed) return std::move(*failure);
  }
  return unexpectedEnd();
}

std::string_view StringPieces::next() {
  if (ended_) return {};
  if (decoded_) {
    ended_ = true;
    return text_;
  }
  if (pos_ >= text_.size() || text_[pos_] == '"') {
    ended_ = true;
    return {};
  }
  const size_t plainEnd = skipPlainAt(text_, pos_);
  if (plainEnd > pos_) {
    const std::string_view run = text_.substr(pos_, plainEnd - pos_);
    pos_ = plainEnd;
    return run;
  }
  // Decoded from here, plain runs too, so that a text escaped throughout (a "\/" in every
  // line of base64) still comes in pieces of a useful size.
  buffer_.clear();
  std::optional<Error> failure;
  while (buffer_.size() < kPieceSize && pos_ < text_.size() && text_[pos_] != '"') {
    const size_t plain = std::min(skipPlainAt(text_, pos_), pos_ + kPieceSize - buffer_.size());
    if (plain > pos_) {
      buffer_.append(text_.substr(pos_, plain - pos_));
      pos_ = plain;
      continue;
    }
    const size_t after = decodeSpecial(text_, pos_, buffer_, failure);
    if (after == kFailed) {  // cannot happen in a text that passed scanValue
      ended_ = true;
      break;
    }
    pos_ = after;
  }
  return buffer_;
}

Result<nlohmann::json> parseScanned(std::string_view text, const ValueSpan& span) {
  std::string_view value = text.substr(span.begin, span.end - span.begin);
  std::string repaired;
  if (span.needsRepair) {
    appendCompact(repaired, value);
    value = repaired;
  }
  std::string signedZeros;
  if (span.negativeZero) {
    signedZeros = negativeZerosAsFloats(value);
    value = signedZeros;
  }
  try {
    return nlohmann::json::parse(value);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("invalid JSON: ") + e.what());
  }
}

Result<nlohmann::json> parse(std::string_view text) {
  auto span = scanValue(text);
  if (!span) return span.error();
  const size_t rest = skipSpace(text, span->end);
  if (rest != text.size()) return unexpectedChar(text, rest);
  return parseScanned(text, *span);
}

namespace {

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A text of a tree. Bytes that are not UTF-8 are repaired as the JSON library repairs them,
// as they always were in written trees.
void appendTreeString(std::string& out, const std::string& s) {
  if (isValidUtf8(s)) {
    appendString(out, s);
    return;
  }
  out += escapeMarkup(
      nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The depth is bounded by the reading (kMaxDepth), so the recursion is too.
void appendTree(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      appendInteger(out, value.get<int64_t>());
      return;
    case Type::number_unsigned:
      appendInteger(out, value.get<uint64_t>());
      return;
    case Type::number_float:
      appendFloat(out, value.get<double>());
      return;
    case Type::string:
      appendTreeString(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendTree(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendTreeString(out, key);
        out += ':';
        appendTree(out, member);
      }
      out += '}';
      return;
    }
    default:  // binary and discarded values, which no reading of ours makes
      out += escapeMarkup(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
  }
}

}  // namespace

void appendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back as `value`: "-d.ddde+XX".
  char scientific[32];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific)
                        .ptr;
  const std::string_view text(scientific, static_cast<size_t>(end - scientific));
  const size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const bool negative = text[0] == '-';
  char digitBuffer[20];
  size_t count = 0;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digitBuffer[count++] = c;
  }
  const std::string_view digits(digitBuffer, count);

  if (negative) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (count > 1) out.append(".").append(digits.substr(1));
    out += exponent < 0 ? "e-" : "e+";
    appendInteger(out, exponent < 0 ? -exponent : exponent);
    return;
  }
  // Plain digits: the point goes after `whole` digits, zeros filling in on either side.
  const int whole = exponent + 1;
  if (whole <= 0) {
    out.append("0.").append(static_cast<size_t>(-whole), '0').append(digits);
  } else if (static_cast<size_t>(whole) >= count) {
    out.append(digits).append(static_cast<size_t>(whole) - count, '0');
  } else {
    out.append(digits.substr(0, static_cast<size_t>(whole)))
        .append(".")
        .append(digits.substr(static_cast<size_t>(whole)));
  }
}

std::string dump(const nlohmann::json& value) {
  std::string out;
  appendTree(out, value);
  return out;
}

}  // namespace orvane::json
