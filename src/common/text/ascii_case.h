// Letters lowered and compared, and digits told, as the network's texts have them (URL schemes,
// host names, the names of HTTP headers and authentication schemes, JSON's numbers): A to Z and
// 0 to 9 alone, whatever the locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace orvane {

inline bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

inline char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lowerAscii(c); });
  return out;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

}  // namespace orvane
