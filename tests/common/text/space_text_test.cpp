#include "common/text/space_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SpaceText, TrimsAsciiAndUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00a0", ""},
      {"\u0085\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u1680", ""},
      {" \u3000/tmp/a b\u00a0\t", "/tmp/a b"},
      {"a\u00a0b", "a\u00a0b"},
      // Look-alikes that are not white space stay: a zero-width space, a lone continuation
      // byte, a truncated no-break space.
      {"\u200b", "\u200b"},
      {"x\x80", "x\x80"},
      {"\xc2", "\xc2"},
      {"\xa0 x", "\xa0 x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace orvane
