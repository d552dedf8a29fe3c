/*
 * Feeds a frame splitter in pieces of chosen sizes and checks what it gives back. A frame is a
 * four-byte length followed by that many bytes of JSON text. After a piece is fed, the test takes
 * frames until next() has none, and then asks how many bytes are missing or whether the input
 * could end there.
 */
#include "bus/frame_splitter.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bus/frame.h"
#include "support/byte_streams.h"

namespace orvane {
namespace {

using testing::frameHeader;
using testing::frameOf;

void feed(FrameSplitter& splitter, std::string_view bytes) {
  // space() must come first, as it gives the room to write into; grew() then says how many of
  // those bytes were filled.
  bytes.copy(splitter.space(bytes.size()), bytes.size());
  splitter.grew(bytes.size());
}

TEST(FrameSplitter, SplitsFramesWhateverTheReadSizesAndSaysWhatIsMissing) {
  const std::string first = frameOf(R"({"kind":"EVENT","method":"a"})");
  const std::string second = frameOf(R"({"kind":"EVENT","method":"bb"})");
  const std::string input = first + second;
  // The sizes fall on both sides of the four-byte header. The frames are 33 and 34 bytes long, so
  // 40 brings the first one whole with the start of the second, and 1000 brings both at once.
  for (size_t chunk : {1, 3, 4, 5, 40, 1000}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    FrameSplitter splitter;
    std::vector<std::string> methods;
    size_t taken = 0;
    for (size_t pos = 0; pos < input.size(); pos += chunk) {
      feed(splitter, std::string_view(input).substr(pos, chunk));
      while (auto frame = splitter.next()) {
        ASSERT_TRUE(frame->envelope) << frame->envelope.error().text();
        methods.push_back(frame->envelope->Method);
        taken += frame->bytes;
      }
      // Until a header is whole only the rest of the header is known to be missing.
      const size_t read = std::min(pos + chunk, input.size());
      const size_t frameEnd = read <= first.size() ? first.size() : input.size();
      // With chunk 40, after the first piece read is 40 and taken is 33. The second header ends at
      // 37 and is whole, so 67 - 40 = 27 bytes are missing.
      const size_t headerEnd = taken + 4;
      const size_t missing = read == taken      ? 0
                             : read < headerEnd ? headerEnd - read
                                                : frameEnd - read;
      EXPECT_EQ(splitter.missing(), missing) << "after " << read;
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"a", "bb"}));
    EXPECT_EQ(taken, input.size());
    EXPECT_TRUE(isEndOfInput(splitter.endOfInput()));
  }
}

TEST(FrameSplitter, RefusesAnOversizeHeaderBeforeItsBody) {
  FrameSplitter splitter;
  feed(splitter, frameHeader(kMaxFrameSize + 1));
  auto frame = splitter.next();
  ASSERT_TRUE(frame);
  ASSERT_FALSE(frame->envelope);
  EXPECT_EQ(frame->envelope.error().text(), "frame too large: 16777217");
  // The frame is refused on its header alone and none of its bytes count as taken.
  EXPECT_EQ(frame->bytes, 0u);

  FrameSplitter largest;
  // A length equal to the limit is allowed, so the splitter waits for the whole body.
  feed(largest, frameHeader(kMaxFrameSize));
  EXPECT_FALSE(largest.next());
  EXPECT_EQ(largest.missing(), size_t{kMaxFrameSize});
}

TEST(FrameSplitter, AnUnreadableTextEndsTheRunButLeavesTheNextFrameAlone) {
  FrameSplitter splitter;
  feed(splitter, frameOf(R"({"id":1})") + frameOf("{}"));
  auto frame = splitter.next();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->envelope);
  EXPECT_FALSE(isEndOfInput(frame->envelope.error()));
  // Four header bytes and the 8 of {"id":1}: a text that cannot be decoded is still used up.
  EXPECT_EQ(frame->bytes, 12u);
  EXPECT_EQ(splitter.missing(), 0u);
}

TEST(FrameSplitter, EndOfInputIsCleanOnlyAtAFrameBoundaryOrRightAfterAHeader) {
  const std::string whole = frameOf(R"({"kind":"EVENT"})");
  struct Case {
    const char* name;
    std::string input;
    bool cleanEnd;
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"after a whole frame", whole, true},
      {"header only", frameHeader(16), true},
      {"three header bytes", whole.substr(0, 3), false},
      {"text one byte short", whole.substr(0, whole.size() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSplitter splitter;
    feed(splitter, c.input);
    // Whole frames have to be taken out first, so that only an unfinished rest can decide how the
    // end is judged.
    while (splitter.next()) {
    }
    const Error end = splitter.endOfInput();
    EXPECT_EQ(isEndOfInput(end), c.cleanEnd) << end.text();
    EXPECT_EQ(end.text(), c.cleanEnd ? "EOF" : "unexpected EOF");
  }
}

}  // namespace
}  // namespace orvane
