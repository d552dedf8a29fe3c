#include "bus/stdin_frames.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bus/frame.h"
#include "support/byte_streams.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::frameHeader;
using testing::frameOf;
using testing::StringReader;

struct ReadOutcome {
  std::vector<Envelope> envelopes;
  Error end{""};
};

// Everything StdinFrames hands the loop, up to and including the error that ends it.
ReadOutcome readAll(ByteReader& in, size_t limit = StdinFrames::kDefaultLimit) {
  boost::asio::io_context io;
  ReadOutcome outcome;
  bool ended = false;
  StdinFrames frames(io.get_executor(), in, limit);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Taken as the stdio loop takes them: what has arrived, then a wait for more.
        while (true) {
          std::optional<Result<Envelope>> next = frames.takeArrived();
          if (!next) {
            co_await frames.arrival();
            continue;
          }
          if (!*next) {
            outcome.end = next->error();
            break;
          }
          outcome.envelopes.push_back(std::move(**next));
        }
        ended = true;
      },
      boost::asio::detached);
  io.run_for(10s);
  EXPECT_TRUE(ended);
  return outcome;
}

std::string eventFrame(int i, size_t padding = 0) {
  return frameOf(R"({"kind":"EVENT","method":"m)" + std::to_string(i) + R"(","params":")" +
                 std::string(padding, 'x') + R"("})");
}

TEST(StdinFrames, HandsOverEveryFrameInOrderWhateverTheReadSizes) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += eventFrame(i, i * 37 % 5000);
  input += eventFrame(200, 3 * 1024 * 1024);  // larger than one read
  for (size_t chunk : {0, 1, 3, 4096}) {
    SCOPED_TRACE(chunk);
    StringReader in(input, chunk);
    // A small limit makes the reader wait for the loop now and then.
    const ReadOutcome got = readAll(in, chunk == 4096 ? 10'000 : StdinFrames::kDefaultLimit);
    ASSERT_EQ(got.envelopes.size(), 201u);
    for (int i = 0; i <= 200; ++i) EXPECT_EQ(got.envelopes[i].Method, "m" + std::to_string(i));
    EXPECT_TRUE(isEndOfInput(got.end)) << got.end.text();
  }
}

TEST(StdinFrames, EndsWithTheFirstErrorAfterTheFramesBeforeIt) {
  const std::string whole = eventFrame(1);
  struct Case {
    const char* name;
    std::string tail;
    const char* error;  // empty for the clean end of input
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"header only", frameHeader(16), ""},
      {"one header byte", whole.substr(0, 1), "unexpected EOF"},
      {"text one byte short", whole.substr(0, whole.size() - 1), "unexpected EOF"},
      {"oversize", frameHeader(16'777'217) + "{}", "frame too large: 16777217"},
      {"empty text", frameHeader(0) + whole, "invalid JSON: unexpected end of input"},
      {"not an envelope", frameOf(R"({"id":1})") + whole, "envelope member \"id\" is not a string"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      StringReader in(eventFrame(0) + c.tail, chunk);
      const ReadOutcome got = readAll(in);
      ASSERT_EQ(got.envelopes.size(), 1u);
      if (*c.error == '\0') {
        EXPECT_TRUE(isEndOfInput(got.end)) << got.end.text();
      } else {
        EXPECT_FALSE(isEndOfInput(got.end));
        EXPECT_EQ(got.end.text(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
