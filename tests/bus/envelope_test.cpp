#include "bus/envelope.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json/json_text.h"
#include "support/frame_io.h"

namespace orvane {
namespace {

RawJson raw(std::string_view text) {
  auto r = RawJson::fromText(text);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a good
  // result.
  EXPECT_TRUE(r) << text << ": " << r.error().text();
  return r ? *r : RawJson();
}

Envelope decoded(std::string_view text) {
  auto env = decodeEnvelope(text);
  EXPECT_TRUE(env) << text << ": " << env.error().text();
  return env ? *env : Envelope();
}

TEST(EnvelopeEncode, MembersInFieldOrderAndLeftOutWhenEmpty) {
  // jsonrpc and kind are written even when empty; the other members disappear.
  EXPECT_EQ(encodeEnvelope(Envelope{}), R"({"jsonrpc":"","kind":""})");

  Envelope full;
  full.JSONRPC = "2.0";
  full.ID = "1";
  full.ReplyTo = "r";
  full.Kind = "REQUEST";
  full.Method = "tool.execute";
  // The keys are out of alphabetical order on purpose: raw JSON must be written in the order it
  // came, not sorted.
  full.Result = raw(R"({"z":1,"a":2})");
  full.Error = EnvelopeError{"E", "msg", true};
  full.Params = raw("[1,2]");
  full.OneWay = true;
  full.Meta = raw("{}");
  EXPECT_EQ(encodeEnvelope(full),
            R"({"jsonrpc":"2.0","id":"1","reply_to":"r","kind":"REQUEST","method":"tool.execute",)"
            R"("result":{"z":1,"a":2},"error":{"code":"E","message":"msg","retryable":true},)"
            R"("params":[1,2],"one_way":true,"meta":{}})");

  Envelope err;
  err.Kind = "ERROR";
  // What counts is whether an error is set, not what it holds: an error with default values is
  // still written, with its three members.
  err.Error = EnvelopeError{};
  EXPECT_EQ(encodeEnvelope(err),
            R"({"jsonrpc":"","kind":"ERROR","error":{"code":"","message":"","retryable":false}})");

  Envelope markup;
  markup.Kind = "EVENT";
  markup.Method = "a<b>&c";
  markup.Params = raw(R"({"html":"<p>"})");
  EXPECT_EQ(encodeEnvelope(markup),
            R"({"jsonrpc":"","kind":"EVENT","method":"a\u003cb\u003e\u0026c",)"
            R"("params":{"html":"\u003cp\u003e"}})");
}

TEST(EnvelopeDecode, RawMembersKeepTheirValueCompactedNeverQuoted) {
  const Envelope env = decoded(
      "{ \"jsonrpc\" : \"2.0\", \"kind\" : \"RESPONSE\", \"id\" : \"9\",\n"
      "  \"result\" : { \"b\" : 12.70 , \"a\" : [ 1E5 , -0 , \"x y\" ] },\n"
      "  \"params\" : null, \"meta\" : \"text\" }");
  // Only the space between tokens goes. The one inside "x y" stays, and numbers keep their
  // spelling: 12.70 does not become 12.7, nor 1E5 100000.
  EXPECT_EQ(env.Result.text(), R"({"b":12.70,"a":[1E5,-0,"x y"]})");
  EXPECT_EQ(env.Params.text(), "null");
  // For a raw member null is a value, so it is kept and written back. An empty RawJson means that
  // the member was absent.
  EXPECT_FALSE(env.Params.empty());
  EXPECT_EQ(env.Meta.text(), R"("text")");
  EXPECT_EQ(
      encodeEnvelope(env),
      R"({"jsonrpc":"2.0","id":"9","kind":"RESPONSE","result":{"b":12.70,"a":[1E5,-0,"x y"]},)"
      R"("params":null,"meta":"text"})");
}

TEST(EnvelopeDecode, CanonicalTextsRoundTripByteForByte) {
  const char* texts[] = {
      R"({"jsonrpc":"2.0","id":"7","kind":"RESPONSE","result":{"ok":true}})",
      R"({"jsonrpc":"2.0","id":"host-1","kind":"ERROR","error":{"code":"BUS_TIMEOUT","message":"pluginbus call timed out","retryable":false}})",
      R"({"jsonrpc":"2.0","kind":"EVENT","method":"event.deliver","params":{"z":[{"y":1.0e+3}],"a":"\u003c\u00e9\n"}})",
      R"({"jsonrpc":"2.0","id":"1","reply_to":"x","kind":"REQUEST","method":"m","params":[],"one_way":true,"meta":{"t":1}})",
  };
  for (const char* text : texts) EXPECT_EQ(encodeEnvelope(decoded(text)), text);
}

TEST(EnvelopeDecode, AcceptsWhatFitsTheRecord) {
  struct Case {
    const char* text;
    Envelope want;
  };
  Envelope arrayParams;
  arrayParams.Kind = "REQUEST";
  arrayParams.Params = raw("[1,{\"a\":2}]");
  // A missing kind is no decoding error; the field is left empty.
  Envelope noKind;
  noKind.JSONRPC = "2.0";
  noKind.ID = "5";
  // Wanted by two cases: unknown members are skipped however deeply they nest, and null for a
  // text, error or one_way member counts as absent.
  Envelope nulls;
  nulls.Kind = "RESPONSE";
  Envelope errorOnly;
  errorOnly.Kind = "ERROR";
  // The text has no message, which leaves it empty, and an unknown member inside the error is
  // skipped too.
  errorOnly.Error = EnvelopeError{"c", "", false};
  Envelope escaped;
  escaped.Kind = "RESPONSE";
  escaped.ID = "a\"b";
  const Case cases[] = {
      {R"({"kind":"REQUEST","params":[1, {"a":2}]})", arrayParams},
      {R"({"jsonrpc":"2.0","id":"5"})", noKind},
      {R"({"kind":"RESPONSE","extra":{"deep":[1,[2,{"x":null}]]},"n":-1.5e3,"b":false})", nulls},
      {R"({"kind":"RESPONSE","id":null,"method":null,"error":null,"one_way":null})", nulls},
      {R"({"kind":"ERROR","error":{"code":"c","unknown":[1],"retryable":false}})", errorOnly},
      {R"({"kind":"RESP\u004fNSE","id":"a\"b"})", escaped},
      {" \n{}\t", Envelope{}},
      {"null", Envelope{}},  // nothing to read: an envelope of no kind, which is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;
}

TEST(EnvelopeDecode, RefusesWrongTypesAndBrokenText) {
  // The brackets balance, so depth is the only reason to refuse this text: it nests one level more
  // than kMaxDepth even before the enclosing object is counted.
  const std::string deep =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  // First come members of the wrong type, which are not converted: 1 and "true" are no booleans
  // for one_way. Then come broken or too deep params, texts that are no object, and objects with
  // something after them, a trailing comma, no closing brace or an unquoted key.
  const std::string cases[] = {
      R"({"id":7})",
      R"({"kind":1})",
      R"({"jsonrpc":2.0})",
      R"({"method":["m"]})",
      R"({"reply_to":{}})",
      R"({"error":"boom"})",
      R"({"error":[]})",
      R"({"error":{"code":5}})",
      R"({"error":{"message":false}})",
      R"({"error":{"retryable":"no"}})",
      R"({"one_way":"true"})",
      R"({"one_way":1})",
      R"({"kind":"REQUEST","params":[1,}})",
      R"({"kind":"REQUEST","params":)" + deep + "}",
      "",
      "[]",
      "\"REQUEST\"",
      R"({"kind":"REQUEST"} {})",
      R"({"kind":"REQUEST",})",
      R"({"kind":"REQUEST")",
      R"({kind:"REQUEST"})",
  };
  for (const auto& text : cases) EXPECT_FALSE(decodeEnvelope(text)) << "accepted: " << text;
}

TEST(EnvelopeDecode, InvalidUtf8InTextsBecomesReplacementCharacter) {
  // The byte FF never occurs in UTF-8, and C3 opens a two-byte sequence that the closing quote
  // cuts short. Each becomes one U+FFFD, the bytes EF BF BD, and the quote after C3 still ends the
  // string.
  const Envelope env = decoded("{\"kind\":\"EVENT\",\"method\":\"m\xFF\",\"params\":\"p\xC3\"}");
  EXPECT_EQ(env.Method, "m\xEF\xBF\xBD");
  EXPECT_EQ(env.Params.text(), "\"p\xEF\xBF\xBD\"");
}

TEST(EnvelopeBuilders, MakeTheEnvelopesOtherPartsSend) {
  EXPECT_EQ(encodeEnvelope(newResponse("7", nlohmann::json{{"ok", true}})),
            R"({"jsonrpc":"2.0","id":"7","kind":"RESPONSE","result":{"ok":true}})");
  // An empty id is left out. The keys come out sorted because nlohmann::json keeps its objects in
  // key order, unlike raw text taken from a message.
  EXPECT_EQ(encodeEnvelope(newResponse("", nlohmann::json{{"b", 1}, {"a", "<"}})),
            R"({"jsonrpc":"2.0","kind":"RESPONSE","result":{"a":"\u003c","b":1}})");

  // The caller does not pass retryable; it comes out as false.
  const Envelope err = newError("host-1", "BUS_TIMEOUT", "pluginbus call timed out");
  EXPECT_EQ(encodeEnvelope(err),
            R"({"jsonrpc":"2.0","id":"host-1","kind":"ERROR","error":)"
            R"({"code":"BUS_TIMEOUT","message":"pluginbus call timed out","retryable":false}})");

  EXPECT_EQ(rawJSON(nlohmann::json{{"pattern", "brain.llm.stream"}}).text(),
            R"({"pattern":"brain.llm.stream"})");
  EXPECT_EQ(rawJSON(nlohmann::json{{"z", 12.7}, {"a", 100}}).text(), R"({"a":100,"z":12.7})");
  EXPECT_EQ(rawJSON(nlohmann::json::object()).text(), "{}");

  EXPECT_EQ(errorToJson(EnvelopeError{"send_failed", "transmission forward failed", false}),
            (nlohmann::json{{"code", "send_failed"},
                            {"message", "transmission forward failed"},
                            {"retryable", false}}));
}

}  // namespace
}  // namespace orvane
