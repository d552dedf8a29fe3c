#include "common/text/quoted_text.h"

#include <cstdint>
#include <cstdio>

namespace orvane {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters outside Latin-1 that print nothing visible: the non-ASCII spaces, the line and
// paragraph separators, format characters and the private-use planes. Code points that are
// not assigned yet are not listed and print as they are.
constexpr Range kInvisible[] = {
    {0x0600, 0x0605},    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t c) {
  if (c <= 0xFF) return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the two non-characters at the end of each plane
  for (const auto& r : kInvisible) {
    if (c >= r.first && c <= r.last) return false;
  }
  return true;
}

// Decodes one well-formed UTF-8 sequence at text[i]; its length, or 0 when there is none
// (a stray byte, an overlong form, a surrogate, a value above U+10FFFF).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, out = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, out = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(k) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  out += buf;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    appendHex(out, "\\x", c, 2);
  } else if (c < 0x10000) {
    appendHex(out, "\\u", c, 4);
  } else {
    appendHex(out, "\\U", c, 8);
  }
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t len = decodeUtf8(text, i, c);
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(text.substr(i, len));
    } else {
      appendEscaped(out, c);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace orvane
