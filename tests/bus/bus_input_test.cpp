// Both ways of reading the bus: a reader thread (files, /dev/null, terminals) and the loop
// itself (pipes and sockets) must hand the stdio loop the same frames and the same end.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bus/frame.h"
#include "bus/pipe_frames.h"
#include "bus/pollable_fd.h"
#include "bus/stdin_frames.h"
#include "support/byte_streams.h"
#include "support/os_pipe.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::frameHeader;
using testing::frameOf;
using testing::OsPipe;
using testing::StringReader;

enum class Way { readerThread, loop };

std::string wayName(Way way) {
  return way == Way::loop ? "loop" : "reader thread";
}

struct InputOutcome {
  std::vector<Envelope> envelopes;
  Error end{""};
  int ticksWhileReading = 0;  // a timer of the same loop, which reading must never hold up
};

// Takes frames as the stdio loop does (what has arrived, then a wait for more) until the
// error that ends the input, while a timer of the same loop ticks every millisecond.
InputOutcome takeEveryFrame(boost::asio::io_context& io, BusInput& frames) {
  InputOutcome outcome;
  bool ended = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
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
  boost::asio::steady_timer tick(io);
  std::function<void()> tickOn = [&] {
    tick.expires_after(1ms);
    tick.async_wait([&](boost::system::error_code ec) {
      if (ec || ended) return;
      ++outcome.ticksWhileReading;
      tickOn();
    });
  };
  tickOn();
  io.run_for(10s);
  EXPECT_TRUE(ended);
  return outcome;
}

// Everything the bus input hands the stdio loop when the bus sends `input` in pieces of
// `chunk` bytes (all at once for 0) and then ends it.
InputOutcome readThrough(Way way, const std::string& input, size_t chunk,
                         size_t limit = StdinFrames::kDefaultLimit) {
  boost::asio::io_context io;
  if (way == Way::readerThread) {
    StringReader in(input, chunk);
    StdinFrames frames(io.get_executor(), in, limit);
    return takeEveryFrame(io, frames);
  }
  OsPipe pipe;
  std::thread bus([&] {
    for (size_t at = 0; at < input.size();) {
      const size_t n = chunk == 0 ? input.size() - at : std::min(chunk, input.size() - at);
      if (::write(pipe.writeEnd(), input.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      if (chunk != 0 && at % (64 * chunk) == 0) std::this_thread::sleep_for(1ms);
    }
    pipe.closeWriteEnd();
  });
  InputOutcome outcome;
  {
    NonBlockingMode mode(pipe.readEnd());
    PipeFrames frames(io.get_executor(), pipe.readEnd(), "/dev/stdin");
    outcome = takeEveryFrame(io, frames);
  }
  // A bus still writing (the test has failed) gets a broken pipe rather than blocking.
  std::signal(SIGPIPE, SIG_IGN);
  pipe.closeReadEnd();
  bus.join();
  return outcome;
}

std::string eventFrame(int i, size_t padding = 0) {
  return frameOf(R"({"kind":"EVENT","method":"m)" + std::to_string(i) + R"(","params":")" +
                 std::string(padding, 'x') + R"("})");
}

TEST(BusInput, HandsOverEveryFrameInOrderWhateverTheReadSizes) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += eventFrame(i, i * 37 % 5000);
  input += eventFrame(200, 3 * 1024 * 1024);  // larger than one read
  for (Way way : {Way::readerThread, Way::loop}) {
    // A few bytes at a time through a real pipe would take many seconds.
    const std::vector<size_t> chunks =
        way == Way::loop ? std::vector<size_t>{0, 1000, 4096} : std::vector<size_t>{0, 1, 3, 4096};
    for (size_t chunk : chunks) {
      SCOPED_TRACE(wayName(way) + " chunk " + std::to_string(chunk));
      // A small limit makes the reader thread wait for the loop now and then.
      const size_t limit = chunk == 4096 ? 10'000 : StdinFrames::kDefaultLimit;
      const InputOutcome got = readThrough(way, input, chunk, limit);
      ASSERT_EQ(got.envelopes.size(), 201u);
      for (int i = 0; i <= 200; ++i) EXPECT_EQ(got.envelopes[i].Method, "m" + std::to_string(i));
      EXPECT_TRUE(isEndOfInput(got.end)) << got.end.text();
      if (way == Way::loop && chunk == 1000) {
        EXPECT_GT(got.ticksWhileReading, 0);  // the loop went on while the bus was slow
      }
    }
  }
}

TEST(BusInput, EndsWithTheFirstErrorAfterTheFramesBeforeIt) {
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
  for (Way way : {Way::readerThread, Way::loop}) {
    for (const auto& c : cases) {
      for (size_t chunk : {0, 1}) {
        SCOPED_TRACE(wayName(way) + ", " + c.name + ", chunk " + std::to_string(chunk));
        const InputOutcome got = readThrough(way, eventFrame(0) + c.tail, chunk);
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
}

}  // namespace
}  // namespace orvane
