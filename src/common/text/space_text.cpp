#include "common/text/space_text.h"

#include <algorithm>
#include <cstddef>

namespace orvane {
namespace {

// Length of the UTF-8 sequence starting with `lead`, 1 for anything malformed.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// The white space characters of Unicode, ASCII ones included.
bool isSpaceSequence(std::string_view s) {
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.size() == 1) return s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r');
  for (const auto wide : kWide) {
    if (s == wide) return true;
  }
  return false;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const size_t len = std::min(sequenceLength(static_cast<unsigned char>(s.front())), s.size());
    if (!isSpaceSequence(s.substr(0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!isSpaceSequence(s.substr(start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace orvane
