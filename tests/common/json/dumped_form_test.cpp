#include "common/json/dumped_form.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json/json_text.h"

namespace orvane {
namespace {

TEST(DumpedForm, IsTakenOnlyWhereTheTreeWouldWriteTheSameBytes) {
  struct Case {
    std::string text;
    bool dumped;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"({})", true},
      {R"([])", true},
      {R"("plain")", true},
      {R"({"t":"line\nnext \"quoted\" back\\slash"})", true},
      {"{\"t\":\"caf\xC3\xA9\"}", true},
      {R"({"n":-12,"z":0})", true},
      {R"({"n":123456789012345678})", true},
      {R"({"b":1,"a":2})", false},   // the tree sorts the keys
      {R"({"a":1,"a":2})", false},   // and keeps one of equal keys
      {R"({"a":1, "b":2})", false},  // white space
      {R"({"n":1.5})", false},       // fractions and exponents are the tree's to write
      {R"({"n":1e3})", false},
      {R"({"n":-0})", false},                   // a float, written by the tree
      {R"({"n":1234567890123456789})", false},  // may not fit an integer
      {R"({"t":"\u0041"})", false},             // written as "A"
      {R"({"t":"\/"})", false},                 // written as "/"
      {R"({"t":"a<b"})", false},                // written as \u003c
      {"{\"t\":\"\xFF\"}", false},              // written as U+FFFD
      {R"({"a":1}x)", false},
      {R"({"a")", false},
      {"", false},
      {std::string(1000, '[') + std::string(1000, ']'), true},
      {std::string(1001, '[') + std::string(1001, ']'), false},  // deeper than the tree reads
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::isInDumpedForm(c.text), c.dumped) << c.text.substr(0, 80);
    if (!c.dumped) continue;
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree) << c.text.substr(0, 80);
    EXPECT_EQ(json::dump(*tree), c.text);
  }
}

TEST(DumpedForm, KeysAreOrderedByTheirBytesAsTheTreeOrdersThem) {
  EXPECT_TRUE(json::isInDumpedForm(R"({"B":1,"a":2,"b":3})"));
  EXPECT_TRUE(json::isInDumpedForm("{\"z\":1,\"\xC3\xA9\":2}"));  // bytes above 0x7F sort last
  EXPECT_FALSE(json::isInDumpedForm("{\"\xC3\xA9\":1,\"z\":2}"));
  EXPECT_TRUE(json::isInDumpedForm(R"({"a":1,"a\n":2})"));
}

}  // namespace
}  // namespace orvane
