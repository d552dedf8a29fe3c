/*
 * Writes envelopes as length-prefixed frames to an in-memory writer and reads frames back from
 * in-memory readers. The tests cover the round trip, the byte order of the header, the size limit
 * on both sides, and how reading stops. A clean end, a cut-off frame, an unreadable text and a
 * failing reader must stay distinguishable, since isEndOfInput() is true only for the first. Many
 * cases also check how many bytes were consumed or how many writes were made.
 */
#include "bus/frame.h"

#include <string>

#include <gtest/gtest.h>

#include "support/byte_streams.h"
#include "support/frame_io.h"

namespace orvane {
namespace {

using testing::frameHeader;
using testing::frameOf;
using testing::StringReader;
using testing::StringWriter;

Envelope request(std::string id, std::string params) {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = std::move(id);
  env.Kind = "REQUEST";
  env.Method = "tool.execute";
  auto raw = RawJson::fromText(params);
  EXPECT_TRUE(raw) << params;
  if (raw) env.Params = *raw;
  return env;
}

// An envelope whose JSON text is exactly `size` bytes long: the padding goes into a string.
Envelope envelopeOfSize(size_t size) {
  // Starts from an envelope whose params are an empty JSON string, so base already counts the two
  // quotes. An x needs no escape and adds exactly one byte: base is 81, so a size of 16777216
  // takes 16777135 of them. The size must not be below base.
  Envelope env = request("big", R"("")");
  const size_t base = encodeEnvelope(env).size();
  std::string params = "\"" + std::string(size - base, 'x') + "\"";
  env.Params = *RawJson::fromText(params);
  return env;
}

TEST(Frame, WritesEachFrameInOneWriteAndReadsThemBack) {
  const Envelope first = request("1", R"({"a":[1,2,"\u003c"]})");
  const Envelope second = request("2", "{}");
  StringWriter out;
  ASSERT_TRUE(writeFrame(out, first));
  ASSERT_TRUE(writeFrame(out, second));

  const std::string text = encodeEnvelope(first);
  // Header and text go out together, so the number of writes equals the number of frames.
  ASSERT_EQ(out.writes().size(), 2u);
  EXPECT_EQ(out.writes()[0], frameHeader(static_cast<uint32_t>(text.size())) + text);

  // Whatever sizes the reads come in, the same two frames and then a clean end.
  for (size_t chunk : {0, 1, 3, 5}) {
    SCOPED_TRACE(chunk);
    StringReader in(out.data(), chunk);
    auto a = readFrame(in);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, first);
    auto b = readFrame(in);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(*b, second);
    auto end = readFrame(in);
    ASSERT_FALSE(end);
    EXPECT_TRUE(isEndOfInput(end.error()));
  }
}

TEST(Frame, HeaderIsBigEndian) {
  std::string input(258 + 4, ' ');
  // The explicit length is needed because the bytes contain zeros, where a C string would end. 00
  // 00 01 02 is 1 * 256 + 2 = 258; read in the other byte order it would be far over the limit.
  // The body is only spaces, so the test reads the text without decoding it.
  input.replace(0, 4, "\x00\x00\x01\x02", 4);
  StringReader in(input);
  auto text = readFrameText(in);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->size(), 258u);
  EXPECT_EQ(frameHeader(0x01020304), std::string("\x01\x02\x03\x04", 4));
}

TEST(Frame, LargestFrameIsWrittenAndRead) {
  const Envelope env = envelopeOfSize(kMaxFrameSize);
  StringWriter out;
  ASSERT_TRUE(writeFrame(out, env));
  ASSERT_EQ(out.writes().size(), 1u);
  // 16777216 is 0x01000000, so only the first header byte is set.
  EXPECT_EQ(out.writes()[0].substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(out.writes()[0].size(), size_t{4 + 16'777'216});

  StringReader in(out.data());
  auto back = readFrame(in);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->Params.text().size(), env.Params.text().size());
  EXPECT_EQ(*back, env);
}

TEST(Frame, OneByteOverTheLimitIsRefusedByTheWriter) {
  StringWriter out;
  auto status = writeFrame(out, envelopeOfSize(size_t{kMaxFrameSize} + 1));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "frame too large: 16777217");
  // The size is checked before anything is written, so a refused envelope leaves no partial frame
  // in the stream.
  EXPECT_TRUE(out.writes().empty());
}

TEST(Frame, OversizeHeaderEndsReadingWithoutConsumingTheBody) {
  struct Case {
    uint32_t n;
    const char* text;
  };
  const Case cases[] = {
      {16'777'217, "frame too large: 16777217"},
      {0xFFFFFFFF, "frame too large: 4294967295"},
  };
  for (const auto& c : cases) {
    StringReader in(frameHeader(c.n) + std::string(64, '{'));
    auto got = readFrame(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
    EXPECT_FALSE(isEndOfInput(got.error()));
    // Only the header was read; the 64 bytes behind it are untouched.
    EXPECT_EQ(in.consumed(), 4u);
  }
}

TEST(Frame, EndOfInputIsCleanOnlyAtAFrameBoundaryOrRightAfterAHeader) {
  const std::string whole = frameOf(R"({"kind":"EVENT"})");
  struct Case {
    const char* name;
    std::string input;
    bool cleanEnd;
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"header only", frameHeader(16), true},
      {"one header byte", whole.substr(0, 1), false},
      {"three header bytes", whole.substr(0, 3), false},
      {"header and part of the text", whole.substr(0, 5), false},
      {"text one byte short", whole.substr(0, whole.size() - 1), false},
  };
  for (const auto& c : cases) {
    // Chunk 1 hands out single bytes, so a short read must not be mistaken for the end of input.
    for (size_t chunk : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      StringReader in(c.input, chunk);
      auto got = readFrame(in);
      ASSERT_FALSE(got);
      EXPECT_EQ(isEndOfInput(got.error()), c.cleanEnd) << got.error().text();
    }
  }
}

TEST(Frame, UnreadableTextIsAnErrorNotAnEnd) {
  const std::string cases[] = {
      frameHeader(0),  // no text is no envelope
      frameOf("{"),
      frameOf(R"({"id":1})"),
      frameOf(R"({"kind":"REQUEST"}   x)"),
  };
  for (const auto& input : cases) {
    StringReader in(input + frameOf("{}"));
    auto got = readFrame(in);
    ASSERT_FALSE(got) << input;
    EXPECT_FALSE(isEndOfInput(got.error()));
    // The 6 bytes are the header and text of the frame "{}". The bad text was consumed in full,
    // even where the fault lies in what follows its closing brace.
    EXPECT_EQ(in.remaining(), 6u);  // the next frame is left alone
  }
}

// A reader that fails after handing out its bytes.
class FailingReader final : public ByteReader {
 public:
  explicit FailingReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(char* buffer, size_t size) override {
    // Gives an error where StringReader would report the end of its data, so the two can be
    // compared at the same positions.
    if (data_.empty()) return Error("read stdin: input/output error");
    const size_t n = std::min(size, data_.size());
    data_.copy(buffer, n);
    data_.erase(0, n);
    return n;
  }

 private:
  std::string data_;
};

TEST(Frame, ReadErrorsPassThrough) {
  // The reader fails before a header, right after a whole one and in the middle of one. Running
  // out of input there would be a clean end or "unexpected EOF"; here the reader's own error has
  // to come out instead.
  for (const std::string& input : {std::string(), frameHeader(10), std::string("\0\0", 2)}) {
    FailingReader in(input);
    auto got = readFrame(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "read stdin: input/output error");
    EXPECT_FALSE(isEndOfInput(got.error()));
  }
}

TEST(Frame, WriteErrorsPassThrough) {
  StringWriter out;
  out.failFrom(0, "write stdout: broken pipe");
  auto status = writeFrame(out, request("1", "{}"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "write stdout: broken pipe");
  // The failed write is not tried again.
  EXPECT_EQ(out.attempts(), 1u);
}

}  // namespace
}  // namespace orvane
