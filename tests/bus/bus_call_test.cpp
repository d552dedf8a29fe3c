/*
 * Runs `callBus` on a real io_context with an in-memory writer as its output, and checks both the
 * request written and the envelope returned. A test starts a call, polls the loop until the
 * request is out, then plays the bus by delivering a reply to `bridge.pending` under the request's
 * id. `finish` then runs the loop until the call ends, by that reply or by its time limit. Apart
 * from the test of empty params, each also checks that a finished call leaves no entry in
 * `bridge.pending`.
 */
#include "bus/bus_call.h"

#include <chrono>
#include <exception>
#include <list>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/byte_streams.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Has to stay well below the five seconds `finish` allows, or a call without a reply would not
// have timed out by then.
constexpr auto kLimit = 200ms;

class BusCallTest : public ::testing::Test {
 protected:
  BusCallTest() { bridge.timings.busCallLimit = kLimit; }

  // Starts a call on the loop; the slot is filled when it returns.
  std::optional<Envelope>& start(std::string method, RawJson params = {}) {
    auto& slot = results.emplace_back();
    // Only queues the call: nothing is written until the test polls or runs `io`.
    boost::asio::co_spawn(io, callBus(bridge, std::move(method), std::move(params)),
                          [&slot](std::exception_ptr e, Envelope env) {
                            if (e) {
                              // The slot stays empty as well, so a test that asserts on its result
                              // stops there.
                              ADD_FAILURE() << "callBus threw";
                              return;
                            }
                            slot = std::move(env);
                          });
    return slot;
  }

  // Runs until every call has returned (never longer than a few seconds).
  void finish() { io.run_for(5s); }

  // The requests written so far.
  std::vector<Envelope> requests() const { return out.frames(); }

  static Envelope reply(std::string_view text) {
    auto env = decodeEnvelope(text);
    EXPECT_TRUE(env) << text;
    // A text that does not decode is recorded as a failure, and the test goes on with an empty
    // envelope.
    return env ? *env : Envelope();
  }

  static std::string withId(std::string text, const std::string& id) {
    // The search is case-sensitive, so in `"id":"ID"` the key is passed over and the value
    // replaced. Only the first match changes, and a text without the placeholder makes `replace`
    // throw.
    const auto at = text.find("ID");
    text.replace(at, 2, id);
    return text;
  }

  boost::asio::io_context io;
  testing::StringWriter out;
  Bridge bridge{io.get_executor(), out};
  // A list, because each completion handler keeps a reference to its slot, and growing a vector
  // could move the slots of calls still running.
  std::list<std::optional<Envelope>> results;
};

TEST_F(BusCallTest, ReplyIsReturnedUnchanged) {
  // Deliberately uneven envelopes: a "jsonrpc" of "x" or none, a RESPONSE that carries an error,
  // an ERROR that carries none. The call must hand back each one as decoded, without judging or
  // repairing it.
  const char* replies[] = {
      R"({"jsonrpc":"2.0","id":"ID","kind":"RESPONSE","result":{"chains":[{"n":1.50}]},"meta":{"m":1}})",
      R"({"jsonrpc":"x","id":"ID","kind":"ERROR","error":{"code":"NOPE","message":"no","retryable":true}})",
      R"({"id":"ID","kind":"RESPONSE","error":{"code":"E","message":"m","retryable":false}})",
      R"({"jsonrpc":"2.0","id":"ID","kind":"ERROR"})",
  };
  for (const char* text : replies) {
    SCOPED_TRACE(text);
    out = testing::StringWriter();
    auto& result = start("chain.list", rawJSON(nlohmann::json::object()));
    // The previous round ran the loop out of work, which stops it; without a restart `poll` would
    // return at once and the new call would never begin.
    io.restart();
    io.poll();
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        encodeEnvelope(sent[0]),
        withId(R"({"jsonrpc":"2.0","id":"ID","kind":"REQUEST","method":"chain.list","params":{}})",
               sent[0].ID));
    EXPECT_TRUE(bridge.pending.contains(sent[0].ID));

    const Envelope answer = reply(withId(text, sent[0].ID));
    EXPECT_TRUE(bridge.pending.deliver(sent[0].ID, answer));
    io.restart();
    finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, answer);
    EXPECT_EQ(bridge.pending.size(), 0u);
  }
}

TEST_F(BusCallTest, NoReplyTimesOutAndALateReplyIsDropped) {
  auto& result = start("event.subscribe", rawJSON(nlohmann::json{{"pattern", "brain.llm.stream"}}));
  // Read before the loop first runs the call, so the time measured below cannot come out shorter
  // than the call's own wait.
  const auto begin = std::chrono::steady_clock::now();
  io.poll();
  ASSERT_EQ(requests().size(), 1u);
  const std::string id = requests()[0].ID;
  // No call waits under this id, so the delivery is refused and the real call goes on waiting.
  EXPECT_FALSE(bridge.pending.deliver("host-0", reply(R"({"kind":"RESPONSE"})")));

  finish();
  ASSERT_TRUE(result);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kLimit);
  EXPECT_EQ(
      encodeEnvelope(*result),
      withId(R"({"jsonrpc":"2.0","id":"ID","kind":"ERROR","error":)"
             R"({"code":"BUS_TIMEOUT","message":"pluginbus call timed out","retryable":false}})",
             id));
  EXPECT_EQ(bridge.pending.size(), 0u);
  // The timed-out call has removed its entry, so a reply under its id finds no one to take it.
  EXPECT_FALSE(bridge.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":1})")));
}

TEST_F(BusCallTest, WriteFailureReturnsAtOnce) {
  for (size_t failingWrite : {0, 1}) {  // the header or the text
    SCOPED_TRACE(failingWrite);
    out = testing::StringWriter();
    // Write 0 is the frame's header and write 1 its text. Failing from either must end the call
    // with an error envelope made up locally, which still bears the call's own id.
    out.failFrom(failingWrite, "write stdout: broken pipe");
    auto& result = start("chain.list", rawJSON(nlohmann::json::object()));
    io.restart();
    io.poll();  // no timer may be needed for this answer
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Kind, "ERROR");
    EXPECT_EQ(result->JSONRPC, "2.0");
    EXPECT_TRUE(std::regex_match(result->ID, std::regex("host-[0-9]+"))) << result->ID;
    ASSERT_TRUE(result->Error);
    EXPECT_EQ(*result->Error,
              (EnvelopeError{"BUS_WRITE_FAILED", "write stdout: broken pipe", false}));
    EXPECT_EQ(bridge.pending.size(), 0u);
  }
}

TEST_F(BusCallTest, EmptyParamsAreLeftOut) {
  auto& result = start("chain.list");
  io.poll();
  ASSERT_EQ(out.writes().size(), 2u);
  // Params never set leave the member out altogether, whereas the empty object of the first test
  // is sent as `"params":{}`.
  EXPECT_EQ(out.writes()[1].find("params"), std::string::npos) << out.writes()[1];
  EXPECT_TRUE(bridge.pending.deliver(requests()[0].ID, reply(R"({"kind":"RESPONSE"})")));
  finish();
  EXPECT_TRUE(result);
}

TEST_F(BusCallTest, CallsStartedBackToBackHaveTheirOwnIdsAndReplies) {
  auto& a = start("m.a");
  auto& b = start("m.b");
  auto& c = start("m.c");
  io.poll();
  const auto sent = requests();
  // All three requests are out before any is answered, so the calls really are pending together.
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> ids;
  for (const auto& request : sent) {
    EXPECT_TRUE(std::regex_match(request.ID, std::regex("host-[1-9][0-9]*"))) << request.ID;
    ids.insert(request.ID);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(bridge.pending.size(), 3u);

  // Answered out of order, each call gets the reply with its own id.
  for (int i : {2, 0, 1}) {
    // Each result repeats its request's method: the first reply delivered, for `sent[2]`, names
    // that request's method, so a mix-up of calls would show in the texts compared below.
    EXPECT_TRUE(bridge.pending.deliver(
        sent[i].ID,
        reply(withId(R"({"kind":"RESPONSE","id":"ID","result":")" + sent[i].Method + R"("})",
                     sent[i].ID))));
  }
  finish();
  ASSERT_TRUE(a && b && c);
  // `Result` holds JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(a->Result.text(), "\"m.a\"");
  EXPECT_EQ(b->Result.text(), "\"m.b\"");
  EXPECT_EQ(c->Result.text(), "\"m.c\"");
  EXPECT_EQ(bridge.pending.size(), 0u);
}

TEST_F(BusCallTest, FirstReplyWins) {
  auto& result = start("chain.list");
  io.poll();
  const std::string id = requests()[0].ID;
  EXPECT_TRUE(bridge.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":"first"})")));
  // The loop has not run since the first delivery, so the call has not resumed and its entry is
  // still there. Later replies are therefore accepted by `deliver` but must not replace the first.
  EXPECT_TRUE(bridge.pending.deliver(id, reply(R"({"kind":"RESPONSE","result":"second"})")));
  EXPECT_TRUE(bridge.pending.deliver(id, reply(R"({"kind":"ERROR"})")));
  finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Result.text(), "\"first\"");
  EXPECT_EQ(bridge.pending.size(), 0u);
}

TEST_F(BusCallTest, ReplyDeliveredBeforeTheWaitStartsIsKept) {
  // The answer arrives while the request is still being written.
  out.onWrite([this](std::string_view bytes) {
    if (bytes.size() == 4) return;  // the header
    auto request = decodeEnvelope(bytes);
    ASSERT_TRUE(request);
    // Delivered from inside the write, this succeeds only if the call registers its id before it
    // writes, and the reply has to be kept until the call gets round to waiting for it.
    EXPECT_TRUE(bridge.pending.deliver(request->ID, reply(R"({"kind":"RESPONSE","result":7})")));
  });
  auto& result = start("chain.list");
  finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Result.text(), "7");  // not BUS_TIMEOUT
  EXPECT_EQ(bridge.pending.size(), 0u);
}

}  // namespace
}  // namespace orvane
