#include "common/json/json_members.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bus/envelope.h"
#include "cloud/cloud_message.h"
#include "stream/event_delivery.h"

namespace orvane {
namespace {

using MemberTexts = std::vector<std::pair<std::string, std::string>>;

struct MemberWalk {
  MemberTexts members;  // key and the value's text, as written
  std::string keys;     // the keys alone, when the values were left to the reader to skip
  size_t end = 0;
  std::string error;
};

MemberWalk walkMembers(std::string_view text) {
  MemberWalk walk;
  json::MemberReader reader(text, 0);
  while (reader.next()) {
    auto span = reader.scan();
    if (!span) {
      walk.error = span.error().text();
      return walk;
    }
    walk.members.emplace_back(std::string(reader.key()),
                              std::string(text.substr(span->begin, span->end - span->begin)));
  }
  if (const Error* error = reader.error()) walk.error = error->text();
  walk.end = reader.pos();
  json::MemberReader skipping(text, 0);
  while (skipping.next()) walk.keys += std::string(skipping.key()) + ";";
  if (!walk.error.empty() && !skipping.error()) walk.error += " (not when skipping)";
  if (walk.error.empty() && skipping.pos() != walk.end) walk.error = "skipping ends elsewhere";
  return walk;
}

std::string keysOf(const MemberTexts& members) {
  std::string keys;
  for (const auto& member : members) keys += member.first + ";";
  return keys;
}

TEST(JsonMemberReader, YieldsEachMemberInOrder) {
  struct Case {
    const char* name;
    std::string_view text;
    MemberTexts members;
  };
  const Case cases[] = {
      {"empty", "{}", {}},
      {"empty with space", " {\n\t} ", {}},
      {"plain", R"({"a":1,"b":"x"})", {{"a", "1"}, {"b", R"("x")"}}},
      // Every occurrence comes, in order: a reader keeping the last agrees with the tree.
      {"repeated key", R"({"a":1,"b":2,"a":3})", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"escaped keys",
       R"({"a\"b":1,"\u00e9":2,"\n":3,"<&>":4,"plain":5})",
       {{"a\"b", "1"}, {"\xC3\xA9", "2"}, {"\n", "3"}, {"<&>", "4"}, {"plain", "5"}}},
      {"key beyond ASCII", "{\"caf\xC3\xA9\":1}", {{"caf\xC3\xA9", "1"}}},
      {"key not UTF-8", "{\"a\xFF\":1}", {{"a\xEF\xBF\xBD", "1"}}},
      {"empty key", R"({"":null})", {{"", "null"}}},
      {"nested values",
       R"({"n":{"x":[1,{"y":"}"}],"k":{}},"m":"},\"","z":[]})",
       {{"n", R"({"x":[1,{"y":"}"}],"k":{}})"}, {"m", R"("},\"")"}, {"z", "[]"}}},
      {"white space", "{ \"a\" : 1 ,\n\t\"b\"\r:\n[ 1 , 2 ] }", {{"a", "1"}, {"b", "[ 1 , 2 ]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemberWalk walk = walkMembers(c.text);
    EXPECT_EQ(walk.error, "");
    EXPECT_EQ(walk.members, c.members);
    EXPECT_EQ(walk.keys, keysOf(c.members));
    EXPECT_EQ(walk.end, c.text.find_last_of('}') + 1);
  }
}

TEST(JsonMemberReader, RefusesMalformedObjects) {
  struct Case {
    std::string_view text;
    const char* error;
  };
  const Case cases[] = {
      {R"([1])", "invalid JSON: expected an object at offset 0"},
      {"", "invalid JSON: unexpected end of input"},
      {R"({"a" 1})", "invalid JSON: expected ':' at offset 5"},
      {R"({"a":1 "b":2})", "invalid JSON: expected ',' or '}' at offset 7"},
      {R"({"a":1)", "invalid JSON: unexpected end of input"},
      {R"({"a":1,})", "invalid JSON: unexpected character '}' at offset 7"},
      {R"({a:1})", "invalid JSON: unexpected character 'a' at offset 1"},
      {R"({"a":tru})", nullptr},
      {R"({"a":[1,}})", nullptr},
      {"{\"a\x01\":1}", nullptr},
      {R"({"a\q":1})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MemberWalk walk = walkMembers(c.text);
    if (c.error) {
      EXPECT_EQ(walk.error, c.error);
    } else {
      EXPECT_NE(walk.error, "");
      EXPECT_EQ(walk.error.find("not when skipping"), std::string::npos) << walk.error;
    }
  }
}

TEST(JsonMemberReader, ReadsValuesInPlaceAndObjectsWithin) {
  const std::string_view text = R"({"t":"a\u0041","o":{"k":"v","x":[1]},"b":true,"n":null})";
  json::MemberReader reader(text, 0);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.key(), "t");
  ASSERT_EQ(reader.peek(), '"');
  std::string buffer;
  auto t = reader.textView(buffer);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "aA");
  EXPECT_EQ(t->data(), buffer.data()) << "a text with escapes is decoded into the buffer";

  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.key(), "o");
  json::MemberReader inner(reader.whole(), reader.valuePos());
  ASSERT_TRUE(inner.next());
  EXPECT_EQ(inner.key(), "k");
  std::string unused;
  auto k = inner.textView(unused);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, "v");
  EXPECT_EQ(k->data(), text.data() + text.find("\"v\"") + 1) << "a plain text is read in place";
  ASSERT_TRUE(inner.next());
  EXPECT_EQ(inner.key(), "x");
  EXPECT_FALSE(inner.next());
  EXPECT_EQ(inner.error(), nullptr);
  reader.moveTo(inner.pos());

  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.key(), "b");
  EXPECT_FALSE(reader.takeWord("false"));
  EXPECT_TRUE(reader.takeWord("true"));
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.key(), "n");
  EXPECT_TRUE(reader.takeWord("null"));
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.error(), nullptr);
  EXPECT_EQ(reader.pos(), text.size());
  EXPECT_FALSE(reader.next()) << "stays at the end";
}

// The decoders built on the reader keep the last of a repeated key, as the tree does, and
// know a key by its decoded text.
TEST(JsonMemberReader, DecodersKeepTheLastOfARepeatedKey) {
  auto env = decodeEnvelope(
      R"({"kind":"EVENT","method":"a","\u006dethod":"b","params":[1],"params":{"z":2}})");
  ASSERT_TRUE(env) << env.error().text();
  EXPECT_EQ(env->Method, "b");
  EXPECT_EQ(env->Params.text(), R"({"z":2})");

  auto message = readCloudMessage(
      R"({"kind":"request","request_id":"1","method":"m","request_id":"2","params":{"a":1}})");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(message->request.reqID, "2");
  EXPECT_EQ(message->request.reqID,
            json::textMember(nlohmann::json::parse(R"({"request_id":"1","request_id":"2"})"),
                             "request_id"));

  StreamChunk chunk;
  ASSERT_TRUE(decodeStreamChunk(
      R"({"event":{"type":"x","data":{"content":"a","content":"b"},"type":"brain.llm.stream"}})",
      chunk));
  EXPECT_EQ(chunk.type, kStreamEventType);
  EXPECT_EQ(chunk.content, "b");
}

}  // namespace
}  // namespace orvane
