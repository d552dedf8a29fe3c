#include "common/json/json_text.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json/raw_json.h"
#include "support/first_json_value.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

std::string compact(std::string_view text) {
  std::string out;
  json::appendCompact(out, text);
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonMarkupEscapes, AreWrittenByEveryWriter) {
  EXPECT_EQ(json::dump(Json{{"html", "<b>a & b</b>"}}),
            R"({"html":"\u003cb\u003ea \u0026 b\u003c/b\u003e"})");
  EXPECT_EQ(jsonString("<>&"), R"("\u003c\u003e\u0026")");
  EXPECT_EQ(compact(R"( { "k<" : [ "a&b" , ">" ] } )"), R"({"k\u003c":["a\u0026b","\u003e"]})");
  // Read back, the escapes are the characters again.
  auto back = json::parse(json::dump(Json("<&>")));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, "<&>");
}

TEST(JsonAppendString, EscapesWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonCompaction, KeepsOrderAndNumberTextsAndDropsOnlyWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"( { "z" : 1 , "a" : 2 , "m" : 3 } )", R"({"z":1,"a":2,"m":3})"},
      {"[ 12.70 ,\n1E5 ,\t-0 , 1e-7, 0.0 , 123456789012345678901234567890 ]",
       "[12.70,1E5,-0,1e-7,0.0,123456789012345678901234567890]"},
      {R"({ "s" : "  keep  inner  blanks \" , " })", R"({"s":"  keep  inner  blanks \" , "})"},
      {R"("\u00e9\/\n")", R"("\u00e9\/\n")"},  // escapes are kept as written
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"[ true , false , null , { } , [ ] ]", "[true,false,null,{},[]]"},
      {R"({"dup":1,"dup":2})", R"({"dup":1,"dup":2})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(json::scanValue(c.in)) << c.in;
    EXPECT_EQ(compact(c.in), c.out) << c.in;
    auto raw = RawJson::fromText(c.in);
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ(raw->text(), c.out);
  }
}

TEST(JsonInvalidUtf8, IsAcceptedAndBecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string bytes;     // inside a JSON string
    std::string repaired;  // what the string holds after repair
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      {"0xFF", "a\xFFz", "a" + fffd + "z"},
      {"truncated two-byte", "a\xC3", "a" + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"valid kept", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "{\"s\":\"" + c.bytes + "\"}";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ((*parsed)["s"], c.repaired);
    EXPECT_EQ(compact(text), "{\"s\":\"" + c.repaired + "\"}");

    size_t pos = 5;
    auto decoded = json::decodeString(text, pos);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, c.repaired);
    EXPECT_EQ(pos, text.size() - 1);

    EXPECT_EQ(jsonString(c.bytes), "\"" + c.repaired + "\"");
    // A tree built in the program may hold bad bytes too; dumping must not throw.
    EXPECT_EQ(json::dump(Json(c.bytes)), "\"" + c.repaired + "\"");
  }
}

TEST(JsonSurrogates, LoneOnesBecomeReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped;
    std::string decoded;
    std::string compacted;
  };
  const Case cases[] = {
      {R"(\ud800)", fffd, R"(\ufffd)"},
      {R"(\udc00)", fffd, R"(\ufffd)"},
      {R"(\ud800x)", fffd + "x", R"(\ufffdx)"},
      {R"(\ud800\u0041)", fffd + "A", R"(\ufffd\u0041)"},
      {R"(\udc00\ud800)", fffd + fffd, R"(\ufffd\ufffd)"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", R"(\ud83d\ude00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    const std::string text = "[\"" + c.escaped + "\"]";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ((*parsed)[0], c.decoded);
    EXPECT_EQ(compact(text), "[\"" + c.compacted + "\"]");
    size_t pos = 1;
    auto decoded = json::decodeString(text, pos);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, c.decoded);
  }
}

TEST(JsonNesting, DepthLimitIsExactAndDeepInputFailsFast) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    SCOPED_TRACE(open);
    std::string atLimit = nested(json::kMaxDepth, open, close);
    std::string tooDeep = nested(json::kMaxDepth + 1, open, close);
    if (open == '{') {  // objects need a key at every level
      atLimit.clear();
      tooDeep.clear();
      for (size_t i = 0; i < json::kMaxDepth; ++i) atLimit += "{\"k\":";
      atLimit += "1" + std::string(json::kMaxDepth, '}');
      tooDeep = "{\"k\":" + atLimit + "}";
    }
    auto ok = json::parse(atLimit);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(json::dump(*ok), atLimit);
    EXPECT_TRUE(RawJson::fromText(atLimit));

    auto refused = json::parse(tooDeep);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("nesting"), std::string::npos) << refused.error().text();
    EXPECT_FALSE(RawJson::fromText(tooDeep));
    EXPECT_FALSE(json::parseFirstValue(tooDeep));
  }

  // Siblings do not add up: only the depth counts.
  std::string wide = "[";
  for (int i = 0; i < 3; ++i) wide += (i ? "," : "") + nested(json::kMaxDepth - 1);
  wide += "]";
  EXPECT_TRUE(json::parse(wide));

  const std::string hostile = nested(100'000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(json::parse(hostile));
  EXPECT_FALSE(json::parseFirstValue(hostile));
  EXPECT_FALSE(RawJson::fromText(hostile));
  EXPECT_FALSE(json::parse(std::string(100'000, '[')));  // never closed
  // Refused on the way in, long before the whole text could have been built into a tree.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(JsonParse, RefusesWhatIsNotOneValue) {
  const char* bad[] = {
      "",          "   ",     "[1,]",       "{\"a\":1,}", "{\"a\" 1}",  "{a:1}",
      "[1 2]",     "01",      "1.",         ".5",         "1e",         "-",
      "+1",        "tru",     "nul",        "\"open",     "\"bad\\x\"", "\"\\u12\"",
      "\"tab\t\"", "[1] [2]", "{\"a\":1}}", "'s'",        "NaN",        "[",
  };
  for (const char* text : bad) EXPECT_FALSE(json::parse(text)) << "accepted: " << text;
}

TEST(JsonParseFirstValue, IgnoresWhatFollows) {
  struct Case {
    std::string text;
    Json value;
  };
  const Case cases[] = {
      {R"({"a":1} trailing garbage {)", Json{{"a", 1}}},
      {"[1,2]]]", Json{1, 2}},
      {"  42 43", 42},
      {"\"s\"\"t\"", "s"},
      {"null,", nullptr},
  };
  for (const auto& c : cases) {
    auto v = json::parseFirstValue(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, c.value) << c.text;
    EXPECT_FALSE(json::parse(c.text)) << c.text;
  }
  EXPECT_FALSE(json::parseFirstValue("{\"a\":"));
}

TEST(JsonGenericTrees, KeepNumbersAndSortMembers) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"12.7", "12.7"},
      {"100", "100"},
      {"-5", "-5"},
      {"0.1", "0.1"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e21", "1e+21"},
      // Numbers read as floating point come out as an integer reader takes them.
      {"5.0", "5"},
      {"-3.0", "-3"},
      {"1e2", "100"},
      {"1E20", "100000000000000000000"},
      {"123456789012345678901", "123456789012345680000"},
      {"1.5E-7", "1.5e-7"},
      {R"({"b":[1.5,2],"a":{"y":true,"x":null}})", R"({"a":{"x":null,"y":true},"b":[1.5,2]})"},
      {R"({"n":[2.0,{"m":-0.0}]})", R"({"n":[2,{"m":-0}]})"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(json::dump(*v), c.out) << c.in;
  }
}

// Every way of writing zero reads as the float it means, so that its sign survives every
// later reading and writing: "-0" would otherwise read as the integer 0, and a float -0
// written "-0" would turn into 0 the second time round.
TEST(JsonGenericTrees, NegativeZeroKeepsItsSignHoweverWrittenAndRewritten) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"-0e0", "-0"},
      {"-0E+00", "-0"},
      {"-0.000e-5", "-0"},
      {"0", "0"},
      {"0.0", "0"},
      {"0e0", "0"},
      {"1e-0", "1"},  // an exponent's sign is no number's
      {"-10", "-10"},
      {R"({"w":-0,"z":-0.0,"s":"-0 \"-0\" -0"})", R"({"s":"-0 \"-0\" -0","w":-0,"z":-0})"},
      {"[ -0 ,[-0],{\"a\" : -0}]", R"([-0,[-0],{"a":-0}])"},
      {"[\"\xFF\",-0]", "[\"\xEF\xBF\xBD\",-0]"},  // repaired and signed at once
  };
  for (const auto& c : cases) {
    auto once = json::parse(c.in);
    ASSERT_TRUE(once) << c.in;
    const std::string written = json::dump(*once);
    EXPECT_EQ(written, c.out) << c.in;
    auto twice = json::parse(written);
    ASSERT_TRUE(twice) << written;
    EXPECT_EQ(json::dump(*twice), written) << c.in;
  }
  auto zero = json::parse("-0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->is_number_float());
  EXPECT_TRUE(std::signbit(zero->get<double>()));
}

TEST(JsonFloat, ShortestDigitsWithoutFractionOrExponentWhereAnIntegerReaderNeedsThem) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {5.0, "5"},
      {-3.0, "-3"},
      {2.5, "2.5"},
      {12.7, "12.7"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    json::appendFloat(out, c.value);
    EXPECT_EQ(out, "x" + c.text) << c.text;
    EXPECT_EQ(json::dump(Json(c.value)), c.text);
  }
}

TEST(JsonScanValue, ReportsTheValueSpan) {
  const std::string text = "  {\"a\":[1,2]}  , rest";
  auto span = json::scanValue(text);
  ASSERT_TRUE(span);
  EXPECT_EQ(text.substr(span->begin, span->end - span->begin), "{\"a\":[1,2]}");
  EXPECT_FALSE(span->needsRepair);

  auto from = json::scanValue(text, 8);  // starts at the 1 inside the array
  ASSERT_TRUE(from);
  EXPECT_EQ(from->begin, 8u);
  EXPECT_EQ(from->end, 9u);

  auto bad = json::scanValue("\"\xFF\"");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->needsRepair);
}

// A long string read in pieces is what decodeString reads whole, and every piece ends on a
// character boundary: written piece by piece, it is what appendString writes whole.
TEST(JsonStringPieces, AreTheDecodedTextCutBetweenCharacters) {
  const std::string longPlain(3 * json::StringPieces::kPieceSize + 5, 'Q');
  std::string longEscaped;
  for (size_t i = 0; i < json::StringPieces::kPieceSize; ++i) longEscaped += "ab\\/";
  const std::string texts[] = {
      R"("")",
      R"("plain")",
      R"("a\/b\\c\"d\n\u0041\u00e9\ud83d\ude00<>&")",
      "\"lone \\ud800 and \\udc00, bad \xff\xfe, good \xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"",
      "\"" + longPlain + "\\n" + longPlain + "\"",
      "\"" + longEscaped + "\"",
      "\"\\u00e9" + longPlain + "\xe6\x97\xa5\"",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    ASSERT_TRUE(json::scanValue(text));
    size_t pos = 0;
    const auto whole = json::decodeString(text, pos);
    ASSERT_TRUE(whole);
    json::StringPieces pieces(text, 0);
    std::string joined;
    std::string escaped = "\"";
    size_t count = 0;
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
      joined.append(piece);
      json::appendEscaped(escaped, piece);
      ASSERT_LE(++count, text.size()) << "the pieces never end";
    }
    escaped += '"';
    EXPECT_EQ(joined, *whole);
    EXPECT_EQ(escaped, jsonString(*whole));
    EXPECT_TRUE(pieces.next().empty()) << "an ended string stays ended";
  }
  // A text of a tree is one piece, as it is.
  json::StringPieces decoded = json::StringPieces::ofDecoded("a\"b");
  EXPECT_EQ(decoded.next(), "a\"b");
  EXPECT_TRUE(decoded.next().empty());
}

// A run of plain bytes ends at the first byte a string cannot hold as it is, wherever it
// stands in a long run and whichever it is.
TEST(JsonSkipPlain, StopsAtTheFirstSpecialByteOfALongRun) {
  const std::string plain = " !#%'()*+,-./09:;=?@AZ[]^_`az{|}~\x7f";
  std::string run;
  while (run.size() < 48) run += plain;
  EXPECT_EQ(json::skipPlain(run, 0), run.size());
  for (const char special : {'"', '\\', '<', '>', '&', '\x00', '\x1f', '\x80', '\xc3', '\xff'}) {
    for (size_t at = 0; at < run.size(); ++at) {
      std::string text = run;
      text[at] = special;
      EXPECT_EQ(json::skipPlain(text, 0), at) << int(special) << " at " << at;
      EXPECT_EQ(json::skipPlain(text, at), at);
    }
  }
}

}  // namespace
}  // namespace orvane
