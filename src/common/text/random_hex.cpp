#include "common/text/random_hex.h"

#include <cstdint>
#include <random>

namespace orvane {

std::string randomHex(size_t digits) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digits);
  uint64_t bits = 0;
  for (size_t i = 0; i < digits; ++i, bits >>= 4) {
    if (i % 16 == 0) bits = random();
    text += kHex[bits & 0xf];
  }
  return text;
}

}  // namespace orvane
