#include "common/json/lifted_json.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::json;

// Lifts every "base64" text longer than a few bytes, so that short texts show each case.
constexpr json::LiftRule kSmallRule{"base64", 8};

// The text is held by what the parse gives back, as a message is.
Result<json::LiftedValue> lift(const std::string& text, const json::LiftRule& rule = kSmallRule) {
  auto held = std::make_shared<const std::string>(text);
  auto span = json::scanValue(*held);
  if (!span) return span.error();
  return json::parseLifted(*held, *span, held, rule);
}

// Every string of the tree that the lifted strings hold, in order of a walk.
void heldStrings(const Json& value, const json::LiftedStrings& lifted,
                 std::vector<std::string>& out) {
  if (value.is_structured()) {
    for (const Json& child : value) heldStrings(child, lifted, out);
    return;
  }
  if (!lifted.holds(value)) return;
  json::StringPieces pieces = lifted.pieces(value);
  std::string text;
  for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    text.append(piece);
  }
  out.push_back(text);
}

// The tree of a lifted text is the tree of the text with placeholders in place of the long
// "base64" texts: written out with them in their places, it is byte for byte what the tree
// of the whole text writes, and each placeholder reads back as its text.
TEST(LiftedJson, WritesWhatTheWholeTreeWritesAndReadsEachTextWhereItLies) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string>
        held;  // the lifted texts, decoded, in the order of the tree (keys sorted)
  };
  const Case cases[] = {
      {"nothing to lift", R"({"b":1,"a":[true,null,"x"],"base64":"short"})", {}},
      {"files in a list and in parts",
       R"({"message":{"content":{"parts":[{"base64":"aGVsbG8gdGhlcmU=","file_name":"p"}]}},)"
       R"("attachments":[{"file_name":"a","base64":"Ynll Ynll Ynll"},{"base64":7}]})",
       {"Ynll Ynll Ynll", "aGVsbG8gdGhlcmU="}},
      {"escapes inside the text and in the key",
       R"({"base\u0036\u0034":"aGk\/\u0041\n<&>\ud83d\ude00\ud800"})",
       {"aGk/A\n<&>\xf0\x9f\x98\x80\xef\xbf\xbd"}},
      {"bytes that are not UTF-8",
       "{\"base64\":\"abc\xff\xfe\x80xyz\",\"k\":\"\xc3\"}",
       {"abc\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdxyz"}},
      {"a repeated key keeps the last",
       R"({"base64":"first-value","base64":"second-value"})",
       {"second-value"}},
      {"white space between tokens",
       " { \"z\" : [ 1 , 2.50 ] ,\n \"base64\" :\t\"spaced out\" } ",
       {"spaced out"}},
      {"the key's name as a value, a list or an object",
       R"({"k":"base64","l":["base64","long enough"],"base64":{"base64":"nested text"},)"
       R"("x":{"base64":["in a list"]}})",
       {"nested text"}},
      {"numbers and unsorted keys around it",
       R"({"n":1E2,"m":-0.0,"big":123456789012345678901,"base64":"AAAAAAAA","a":0.1})",
       {"AAAAAAAA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lifted = lift(c.text);
    ASSERT_TRUE(lifted) << lifted.error().text();
    auto whole = json::parse(c.text);
    ASSERT_TRUE(whole);
    EXPECT_EQ(lifted->dump(), json::dump(*whole));
    EXPECT_EQ(lifted->lifted == nullptr, c.held.empty());
    std::vector<std::string> held;
    if (lifted->lifted) heldStrings(lifted->tree, *lifted->lifted, held);
    EXPECT_EQ(held, c.held);
    if (c.held.empty()) {
      EXPECT_EQ(lifted->tree, *whole);
    }
  }
}

TEST(LiftedJson, LiftsOnlyTextsLongerThanTheRuleSays) {
  const std::string text = R"({"a":{"base64":"123456"},"b":{"base64":"1234567"}})";
  auto lifted = lift(text, {"base64", 8});  // the text of "123456" is 8 bytes with its quotes
  ASSERT_TRUE(lifted);
  ASSERT_TRUE(lifted->lifted);
  EXPECT_FALSE(lifted->lifted->holds(lifted->tree["a"]["base64"]));
  EXPECT_TRUE(lifted->lifted->holds(lifted->tree["b"]["base64"]));
  EXPECT_EQ(lifted->dump(), R"({"a":{"base64":"123456"},"b":{"base64":"1234567"}})");
}

TEST(LiftedJson, RefusesWhatTheWholeTreeRefuses) {
  // A number beyond a double's range refuses the whole text, lifted or not.
  auto lifted = lift(R"({"base64":"long enough text","n":2e72974})");
  EXPECT_FALSE(lifted);
  EXPECT_FALSE(json::parse(R"({"base64":"long enough text","n":2e72974})"));
}

// A placeholder is known by its parse alone: a text that looks like one, or one of another
// parse, is a text like any other.
TEST(LiftedJson, PlaceholdersOfAnotherParsePassForNothing) {
  auto first = lift(R"({"base64":"first long text"})");
  auto second = lift(R"({"base64":"second long text"})");
  ASSERT_TRUE(first && second && first->lifted && second->lifted);
  const Json& firstPlaceholder = first->tree["base64"];
  EXPECT_TRUE(first->lifted->holds(firstPlaceholder));
  EXPECT_FALSE(second->lifted->holds(firstPlaceholder));
  const Json posing = {{"data", firstPlaceholder}};
  EXPECT_EQ(second->lifted->dump(posing), json::dump(posing));
  EXPECT_EQ(first->lifted->dump(posing), R"({"data":"first long text"})");
  EXPECT_EQ(first->lifted->dump(firstPlaceholder), R"("first long text")");
}

// What reads a text of a tree reads a placeholder's text the same way.
TEST(LiftedJson, PiecesOfATextOfTheTreeAreTheText) {
  const Json text = "a text";
  json::StringPieces plain = json::piecesOf(text, nullptr);
  EXPECT_EQ(plain.next(), "a text");
  EXPECT_TRUE(plain.next().empty());
}

}  // namespace
}  // namespace orvane
