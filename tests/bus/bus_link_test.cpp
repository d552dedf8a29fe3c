#include "bus/bus_link.h"

#include "bus/stdout_writer.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/links/link_error.h"
#include "support/byte_streams.h"
#include "support/frame_io.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Well inside the 5 s that finish() allows, so an unanswered call has timed out when finish()
// returns. Tests that answer by hand under this limit must do so within it.
constexpr auto kLimit = 200ms;

class BusLinkCall : public ::testing::Test {
 protected:
  BusLinkCall() { bus.timings.callLimit = kLimit; }

  // Starts a call on the loop; the slot is filled when it returns.
  std::optional<Result<Envelope>>& start(std::string method, RawJson params = {}) {
    auto& slot = results.emplace_back();
    // The lambda captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's frame. Captures would belong to the temporary lambda object, gone at the end of
    // this statement while the call is still waiting.
    boost::asio::co_spawn(
        io,
        [](BusLink& bus, std::optional<Result<Envelope>>& slot, std::string method,
           RawJson params) -> boost::asio::awaitable<void> {
          slot.emplace(co_await bus.call(std::move(method), std::move(params)));
        }(bus, slot, std::move(method), std::move(params)),
        [](std::exception_ptr e) {
          // A call reports failure through its Result. An exception would leave the slot empty and
          // look like a call that is still waiting.
          if (e) ADD_FAILURE() << "the call threw";
        });
    return slot;
  }

  // The call failed on the link with `errc`, its text and its code toward the cloud host.
  static void expectFailure(const std::optional<Result<Envelope>>& result, LinkErrc errc,
                            const std::string& text, std::string_view code) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. These two come first
    // because the lines below read the error, which exists only in a result that is there and has
    // failed.
    ASSERT_TRUE(result) << "still waiting";
    ASSERT_FALSE(*result) << "answered";
    EXPECT_TRUE(isLinkError(result->error(), errc)) << result->error().text();
    EXPECT_EQ(result->error().text(), text);
    EXPECT_EQ(busCallErrorCode(result->error()), code);
  }

  // Runs the loop until `n` requests have reached the bus (bounded).
  std::vector<Envelope> requests(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and poll() would then return at once
      // without running anything.
      io.restart();
      io.poll();
      auto sent = out.frames();
      if (sent.size() >= n) return sent;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "fewer than " << n << " requests written";
    return out.frames();
  }

  // Runs until every call has returned (never longer than a few seconds).
  void finish() {
    io.restart();
    // Returns early once the loop has no work left; the 5 s are only a cap.
    io.run_for(5s);
  }

  static Envelope reply(std::string_view text) {
    // A text that does not decode fails the test but still gives an empty envelope, so callers can
    // pass the value on unchecked.
    auto env = decodeEnvelope(text);
    EXPECT_TRUE(env) << text;
    return env ? *env : Envelope();
  }

  static std::string withId(std::string text, const std::string& id) {
    // Finds the first "ID" in capitals, so the member name "id" is left alone. The text must
    // contain it: otherwise replace() would throw.
    const auto at = text.find("ID");
    text.replace(at, 2, id);
    return text;
  }

  // Members are built in this order: the writer needs io and out, and the bus needs io, writer and
  // ids.
  boost::asio::io_context io;
  testing::StringWriter out;
  StdoutWriter writer{io.get_executor(), out};
  IdSource ids;
  BusLink bus{io.get_executor(), writer, ids};
  // A list, because start() gives out references to its elements and the coroutines write through
  // them. Adding to a list leaves earlier elements in place, where a vector could move them.
  std::list<std::optional<Result<Envelope>>> results;
};

// The call does not judge a reply: a strange jsonrpc, an error under kind RESPONSE and an ERROR
// without an error member all come back as a successful Result holding that envelope.
TEST_F(BusLinkCall, ReplyIsReturnedUnchanged) {
  const char* replies[] = {
      R"({"jsonrpc":"2.0","id":"ID","kind":"RESPONSE","result":{"chains":[{"n":1.50}]},"meta":{"m":1}})",
      R"({"jsonrpc":"x","id":"ID","kind":"ERROR","error":{"code":"NOPE","message":"no","retryable":true}})",
      R"({"id":"ID","kind":"RESPONSE","error":{"code":"E","message":"m","retryable":false}})",
      R"({"jsonrpc":"2.0","id":"ID","kind":"ERROR"})",
  };
  // The writer keeps the frames of earlier rounds, so requests() is asked for the running total
  // and the newest request is the last one.
  size_t calls = 0;
  for (const char* text : replies) {
    SCOPED_TRACE(text);
    auto& result = start("chain.list", rawJSON(nlohmann::json::object()));
    const Envelope sent = requests(++calls).back();
    EXPECT_EQ(
        encodeEnvelope(sent),
        withId(R"({"jsonrpc":"2.0","id":"ID","kind":"REQUEST","method":"chain.list","params":{}})",
               sent.ID));
    EXPECT_TRUE(bus.pending.contains(sent.ID));

    const Envelope answer = reply(withId(text, sent.ID));
    EXPECT_TRUE(bus.pending.deliver(sent.ID, answer));
    finish();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, answer);
    EXPECT_EQ(bus.pending.size(), 0u);
  }
}

TEST_F(BusLinkCall, NoReplyTimesOutAndALateReplyIsDropped) {
  auto& result = start("event.subscribe", rawJSON(nlohmann::json{{"pattern", "brain.llm.stream"}}));
  // Read before the loop first runs, so the call's own limit starts later and the measured time
  // cannot come out shorter than kLimit.
  const auto begin = std::chrono::steady_clock::now();
  const std::string id = requests(1)[0].ID;
  // No call holds this id, so the reply is turned down and the waiting call is not disturbed.
  EXPECT_FALSE(bus.pending.deliver("host-0", reply(R"({"kind":"RESPONSE"})")));

  finish();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kLimit);
  expectFailure(result, LinkErrc::callLimit, "pluginbus call timed out", "BUS_TIMEOUT");
  EXPECT_EQ(bus.pending.size(), 0u);
  EXPECT_FALSE(bus.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":1})")));
}

TEST_F(BusLinkCall, AFailedBusFailsLaterCallsAtOnce) {
  out.failFrom(0, "write /dev/stdout: broken pipe");
  (void)writer.queue("lost");
  // Waits for the failing write to be over, so the failure is already known when the call below
  // starts.
  EXPECT_FALSE(writer.drain(3s));

  auto& result = start("chain.list", rawJSON(nlohmann::json::object()));
  io.restart();
  io.poll();  // no timer may be needed for this answer
  expectFailure(result, LinkErrc::writeFailed, "write /dev/stdout: broken pipe",
                "BUS_WRITE_FAILED");
  EXPECT_EQ(bus.pending.size(), 0u);
}

// A write that fails takes the requests queued with it: their calls stop waiting at once. A
// request written before the failure may still be answered, and is waited for.
TEST_F(BusLinkCall, AFailedWriteEndsTheCallsWhoseRequestsItTook) {
  bus.timings.callLimit = 30s;  // far beyond every bound below: no call may time out here
  auto& written = start("m.written");
  const std::string writtenId = requests(1)[0].ID;

  // Writes are counted from 0. The request of m.written was write 0, so the next one is the first
  // to fail.
  out.failFrom(1, "write /dev/stdout: broken pipe");
  auto& lost = start("m.lost");
  auto& alsoLost = start("m.also_lost");
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // Runs in short slices instead of using finish(): m.written is still waiting under its 30 s
  // limit, so the loop would not run out of work and finish() would take its full 5 s.
  while (!(lost && alsoLost) && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(10ms);
  }
  for (auto* result : {&lost, &alsoLost}) {
    expectFailure(*result, LinkErrc::writeFailed, "write /dev/stdout: broken pipe",
                  "BUS_WRITE_FAILED");
  }
  auto& later = start("m.later");
  io.restart();
  io.poll();
  expectFailure(later, LinkErrc::writeFailed, "write /dev/stdout: broken pipe", "BUS_WRITE_FAILED");

  // Neither the failed write nor the refused later call may end this one, whose request did go
  // out.
  EXPECT_FALSE(written);
  EXPECT_TRUE(bus.pending.deliver(writtenId, reply(R"({"kind":"RESPONSE","result":"late"})")));
  finish();
  ASSERT_TRUE(written && *written);
  // Result holds raw JSON text, so a string keeps its quotes.
  EXPECT_EQ((*written)->Result.text(), "\"late\"");
  EXPECT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(bus.pending.size(), 0u);
}

TEST_F(BusLinkCall, EmptyParamsAreLeftOut) {
  auto& result = start("chain.list");
  const Envelope sent = requests(1)[0];
  EXPECT_EQ(out.data().find("params"), std::string::npos) << out.data();
  EXPECT_TRUE(bus.pending.deliver(sent.ID, reply(R"({"kind":"RESPONSE"})")));
  finish();
  EXPECT_TRUE(result);
}

TEST_F(BusLinkCall, CallsStartedBackToBackHaveTheirOwnIdsAndReplies) {
  auto& a = start("m.a");
  auto& b = start("m.b");
  auto& c = start("m.c");
  const auto sent = requests(3);
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> ids;
  for (const auto& request : sent) {
    EXPECT_TRUE(std::regex_match(request.ID, std::regex("host-[1-9][0-9]*"))) << request.ID;
    ids.insert(request.ID);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(bus.pending.size(), 3u);

  // Answered out of order, each call gets the reply with its own id.
  for (int i : {2, 0, 1}) {
    // All three replies are delivered before the loop runs again, in the order c, a, b. The result
    // repeats the method of the request it answers, so a mix-up would show as the wrong name.
    EXPECT_TRUE(bus.pending.deliver(
        sent[i].ID,
        reply(withId(R"({"kind":"RESPONSE","id":"ID","result":")" + sent[i].Method + R"("})",
                     sent[i].ID))));
  }
  finish();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((*a)->Result.text(), "\"m.a\"");
  EXPECT_EQ((*b)->Result.text(), "\"m.b\"");
  EXPECT_EQ((*c)->Result.text(), "\"m.c\"");
  EXPECT_EQ(bus.pending.size(), 0u);
}

TEST_F(BusLinkCall, FirstReplyWins) {
  auto& result = start("chain.list");
  const std::string id = requests(1)[0].ID;
  // The deliveries follow each other without a turn of the loop, so the first must claim the call
  // at once and not when its coroutine resumes.
  EXPECT_TRUE(bus.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":"first"})")));
  // The call has its answer: later ones are dropped.
  EXPECT_FALSE(bus.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":"second"})")));
  EXPECT_FALSE(bus.pending.deliver(id, reply(R"({"kind":"ERROR"})")));
  finish();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->Result.text(), "\"first\"");
  EXPECT_EQ(bus.pending.size(), 0u);
}

// Holds each write of the bus output's thread until opened: the output stays full meanwhile.
class WriteGate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    open_.wait(lock, [&] { return isOpen_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    isOpen_ = true;
    open_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable open_;
  bool isOpen_ = false;
};

// `queue` waits for room as the cloud link's does: nothing of its frame is queued while the
// output is over its limit, and producers go on in the order they came. A call's request is
// queued at once, however full the output and whoever waits.
TEST(BusLinkQueue, WaitsForRoomInTurnWhileACallsRequestGoesAtOnce) {
  boost::asio::io_context io;
  testing::StringWriter out;
  WriteGate gate;
  out.onWrite([&](std::string_view) { gate.pass(); });
  StdoutWriter writer{io.get_executor(), out, /*limit=*/16};
  IdSource ids;
  BusLink bus{io.get_executor(), writer, ids};
  bus.timings.callLimit = 30s;  // answered below, long before

  std::vector<std::string> queued;
  const auto produce = [&](std::string id) {
    boost::asio::co_spawn(
        io,
        [&bus, &queued, id]() -> boost::asio::awaitable<void> {
          const Status status = co_await bus.queue(newResponse(id, nlohmann::json::object()));
          EXPECT_TRUE(status) << id;
          queued.push_back(id);
        },
        boost::asio::detached);
  };
  const auto runFor = [&](std::chrono::milliseconds span) {
    io.restart();
    io.run_for(span);
  };

  produce("r-first");  // finds room; its write is held at the gate, which keeps the output full
  runFor(20ms);
  ASSERT_EQ(queued, std::vector<std::string>{"r-first"});
  ASSERT_TRUE(writer.full());
  const uint64_t firstEnd = writer.queuedBytes();
  produce("r-a");
  produce("r-b");
  runFor(20ms);
  EXPECT_EQ(queued.size(), 1u) << "over the limit: the others wait";
  EXPECT_EQ(writer.queuedBytes(), firstEnd) << "and queue nothing while they wait";

  std::optional<Result<Envelope>> answer;
  bus.call("m.call", {}, [&](Result<Envelope> reply) { answer.emplace(std::move(reply)); });
  EXPECT_GT(writer.queuedBytes(), firstEnd) << "the call's request is queued at once";

  gate.open();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (queued.size() < 3 && std::chrono::steady_clock::now() < deadline) runFor(10ms);
  EXPECT_EQ(queued, (std::vector<std::string>{"r-first", "r-a", "r-b"}));
  ASSERT_TRUE(writer.drain(3s));
  std::vector<std::string> written;
  for (const Envelope& frame : out.frames()) written.push_back(frame.ID);
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], "r-first");
  EXPECT_TRUE(written[1].starts_with("host-")) << written[1];
  EXPECT_EQ(written[2], "r-a");
  EXPECT_EQ(written[3], "r-b");

  EXPECT_TRUE(bus.pending.deliver(written[1], Envelope{}));
  runFor(100ms);
  EXPECT_TRUE(answer && *answer);
}

}  // namespace
}  // namespace orvane
