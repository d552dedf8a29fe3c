// Test texts with placeholders, such as "$DIR", filled in.
#pragma once

#include <string>
#include <string_view>

namespace orvane::test {

inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace orvane::test
