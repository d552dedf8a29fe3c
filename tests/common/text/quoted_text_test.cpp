#include "common/text/quoted_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(QuoteText, EscapesWhatCouldBlurTheLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foo", R"("foo")"},
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"del\x7f", R"("del\x7f")"},
      {"知识库", R"("知识库")"},
      {"café ü", R"("café ü")"},
      {"\xc2\x85", R"("\u0085")"},  // a C1 control
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},  // non-ASCII space
      {"soft\xc2\xad"
       "hyphen",
       R"("soft\u00adhyphen")"},
      {"zero\xe2\x80\x8b"
       "width",
       R"("zero\u200bwidth")"},
      {"rtl\xe2\x80\xae"
       "override",
       R"("rtl\u202eoverride")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use, plane 15
      {"😀", R"("😀")"},
      {"\xff", R"("\xff")"},                  // not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xe4\xb8", R"("\xe4\xb8")"},          // cut short
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoteText(in), out) << out;
}

}  // namespace
}  // namespace orvane
