/*
 * Tests how StreamAggregator gathers stream deltas by chain. take() either refuses the params or
 * adds the delta to its chain's batch, and flushAll(), the tick, hands out one frame for each
 * chain with text waiting. A final chunk does not wait for the tick: take() returns its frame at
 * once, joined with what the chain still held. The tests build params with streamParams, mostly
 * through offer(), and read frames back with dataOf; the last one checks the same rules over a
 * long random run.
 */
#include "stream/stream_aggregator.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// The clock given to the aggregators here returns this fixed time, so "ts" in the expected frames
// can be compared exactly.
constexpr int64_t kNow = 1700000000;

// The defaults describe an empty chunk of chain "c1" that is not final, so a test names just the
// fields that matter to it. Designated initializers must keep the order of the fields below.
struct Chunk {
  std::string chain = "c1";
  std::string content{};
  std::string reasoning{};
  bool done = false;
  std::string finish{};
  // False leaves "chain_id" out of the params altogether, which is not the same input as an empty
  // id.
  bool withChain = true;
};

// The params of an "event.deliver" frame carrying one stream delta.
std::string streamParams(const Chunk& c) {
  // "content" and "done" are written even when empty or false, but an empty reasoning or finish
  // reason is left out. Params with null or wrongly typed members therefore have to be written as
  // raw JSON.
  nlohmann::json data = {{"content", c.content}, {"done", c.done}};
  if (c.withChain) data["chain_id"] = c.chain;
  if (!c.reasoning.empty()) data["reasoning"] = c.reasoning;
  if (!c.finish.empty()) data["finish_reason"] = c.finish;
  return nlohmann::json{{"subscription_id", "sub-1"},
                        {"event", {{"type", "brain.llm.stream"}, {"data", data}}}}
      .dump();
}

// Parsing the dumped text makes comparisons independent of key order; at() throws when the message
// has no "data".
nlohmann::json dataOf(const StreamFrame& frame) {
  return nlohmann::json::parse(frame.message.dump()).at("data");
}

class StreamAggregatorTest : public ::testing::Test {
 protected:
  // Offers one chunk, which must be taken; the final frame, when one came at once.
  std::optional<StreamFrame> offer(const Chunk& chunk) {
    StreamIntake intake = aggregator.take(streamParams(chunk));
    EXPECT_TRUE(intake.taken);
    // A member of a local object is not moved implicitly on return, so std::move is what avoids a
    // copy.
    return std::move(intake.finalFrame);
  }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty aggregator.
  StreamAggregator aggregator{[] { return kNow; }};
};

TEST_F(StreamAggregatorTest, DeltasWithinOneTickGoOutAsOneFrameJoinedInArrivalOrder) {
  EXPECT_FALSE(offer({.content = "Hel"}));
  EXPECT_FALSE(offer({.content = "lo <b>"}));
  EXPECT_FALSE(offer({.content = "&co"}));

  std::vector<StreamFrame> frames = aggregator.flushAll();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].chainId, "c1");
  EXPECT_EQ(frames[0].message.dump(),
            R"({"data":{"chain_id":"c1","delta":"Hello \u003cb\u003e\u0026co","done":false,)"
            R"("ts":1700000000},"kind":"event","topic":"brain.stream"})");
  EXPECT_TRUE(aggregator.flushAll().empty()) << "a sent batch is gone";
}

TEST_F(StreamAggregatorTest, FramesOfSingleChunks) {
  struct Case {
    const char* name;
    Chunk chunk;
    nlohmann::json data;  // the final frame's data; null when nothing goes out at once
    nlohmann::json tick;  // the next tick's only frame's data; null when the tick sends none
  };
  const Case cases[] = {
      {"final chunk with nothing pending",
       {.done = true},
       {{"chain_id", "c1"}, {"delta", ""}, {"done", true}, {"ts", kNow}},
       nullptr},
      {"final chunk keeps its finish reason",
       {.content = "end", .done = true, .finish = "stop"},
       {{"chain_id", "c1"},
        {"delta", "end"},
        {"done", true},
        {"finish_reason", "stop"},
        {"ts", kNow}},
       nullptr},
      {"finish reason dropped when not final",
       {.content = "x", .finish = "stop"},
       nullptr,
       {{"chain_id", "c1"}, {"delta", "x"}, {"done", false}, {"ts", kNow}}},
      {"reasoning only",
       {.reasoning = "thinking"},
       nullptr,
       {{"chain_id", "c1"},
        {"delta", ""},
        {"done", false},
        {"reasoning_delta", "thinking"},
        {"ts", kNow}}},
      {"no chain id is the empty id",
       {.content = "x", .withChain = false},
       nullptr,
       {{"chain_id", ""}, {"delta", "x"}, {"done", false}, {"ts", kNow}}},
      {"empty chunk that is not final sends nothing", {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new aggregator for each case keeps text left waiting by one case out of the next one's
    // tick.
    StreamAggregator fresh([] { return kNow; });
    StreamIntake intake = fresh.take(streamParams(c.chunk));
    ASSERT_TRUE(intake.taken);
    // A default json is null, so a missing frame equals the nullptr entries of the table.
    EXPECT_EQ(intake.finalFrame ? dataOf(*intake.finalFrame) : nlohmann::json(), c.data);
    std::vector<StreamFrame> frames = fresh.flushAll();
    ASSERT_LE(frames.size(), 1u);
    EXPECT_EQ(frames.empty() ? nlohmann::json() : dataOf(frames[0]), c.tick);
  }
}

TEST_F(StreamAggregatorTest, EmptyChunkWaitsForTextOrTheFinalChunk) {
  // The second tick shows that an empty chunk stays silent for good, not just for one tick.
  offer({.content = ""});
  EXPECT_TRUE(aggregator.flushAll().empty());
  EXPECT_TRUE(aggregator.flushAll().empty());
  offer({.reasoning = "r"});
  ASSERT_EQ(aggregator.flushAll().size(), 1u);
  offer({});
  // Nothing is waiting for the chain and the chunk has no text, yet being final it must still give
  // a frame, as that frame carries the finish reason.
  std::optional<StreamFrame> last = offer({.done = true, .finish = "length"});
  ASSERT_TRUE(last);
  EXPECT_EQ(dataOf(*last).value("finish_reason", ""), "length");
}

TEST_F(StreamAggregatorTest, FinalChunkCarriesWhatWaitsAndLeavesNothingForTheTick) {
  offer({.content = "a", .reasoning = "x"});
  // The other chain is offered between the two chunks of "c1" to show that a final chunk drains
  // its own chain and no other.
  offer({.chain = "other", .content = "o"});
  std::optional<StreamFrame> last = offer({.content = "b", .reasoning = "y", .done = true});
  ASSERT_TRUE(last);
  EXPECT_EQ(dataOf(*last)["delta"], "ab");
  EXPECT_EQ(dataOf(*last)["reasoning_delta"], "xy");

  std::vector<StreamFrame> frames = aggregator.flushAll();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].chainId, "other");
}

TEST_F(StreamAggregatorTest, EventsNotTakenHere) {
  // Refusal covers wrong types in any member that is read, "subscription_id" included, a type that
  // differs just in case, a missing type, and text that is not exactly one JSON document: cut
  // short, or followed by a second value.
  const char* const params[] = {
      // "done" as a text fails to decode: the frame goes on as a plain bus event
      R"({"event":{"type":"brain.llm.stream","data":{"chain_id":"c1","content":"x","done":"true"}}})",
      R"({"event":{"type":"brain.llm.stream","data":{"content":5}}})",
      R"({"event":{"type":"brain.llm.stream","data":["x"]}})",
      R"({"event":{"type":"brain.llm.stream","data":{"chain_id":{"a":1}}}})",
      R"({"event":["brain.llm.stream"]})",
      R"({"subscription_id":7,"event":{"type":"brain.llm.stream","data":{"content":"x"}}})",
      R"({"event":{"type":"brain.llm.start","data":{"content":"x"}}})",
      R"({"event":{"type":"Brain.llm.stream","data":{"content":"x"}}})",
      R"({"event":{"data":{"content":"x"}}})",
      R"([{"event":{"type":"brain.llm.stream"}}])",
      R"("brain.llm.stream")",
      "null",
      "",
      R"({"event":{"type":"brain.llm.stream","data":{"content":"x"}})",
      R"({"event":{"type":"brain.llm.stream","data":{"content":"x"}}} {})",
  };
  for (const char* p : params) {
    SCOPED_TRACE(p);
    StreamIntake intake = aggregator.take(p);
    EXPECT_FALSE(intake.taken);
    EXPECT_FALSE(intake.finalFrame);
  }
  // The cases share one aggregator, so zero here means that none of them left a batch, not even
  // those with readable content ahead of or behind the bad member.
  EXPECT_EQ(aggregator.pendingChains(), 0u);
}

TEST_F(StreamAggregatorTest, ReadsEscapesNullsAndUnknownMembers) {
  const StreamIntake intake = aggregator.take(
      R"({"extra":[1,{"x":null}],"event":{"meta":{"deep":[[]]},"type":"brain.llm.stream",)"
      R"("data":{"chain\u005fid":"c\"1","content":"caf\u00e9 \ud83d\ude00","reasoning":null,)"
      R"("finish_reason":null,"done":null,"other":true}}})");
  ASSERT_TRUE(intake.taken);
  std::vector<StreamFrame> frames = aggregator.flushAll();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(dataOf(frames[0]), (nlohmann::json{{"chain_id", "c\"1"},
                                               {"delta", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                               {"done", false},
                                               {"ts", kNow}}));
}

// Many chains streaming at once, their deltas interleaved with ticks and final chunks: for
// every chain, the frames handed out, in order, must join to exactly the text that arrived,
// end with one final frame that comes at once with the final chunk, and have nothing after it.
TEST_F(StreamAggregatorTest, RandomInterleavingKeepsEveryChainsTextInOrder) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another one.
  std::mt19937 random(20261217);
  struct Expected {
    std::string content, reasoning;
    bool finished = false;
  };
  // Final frames are counted rather than flagged so that a duplicate shows up.
  struct Seen {
    std::string content, reasoning;
    int finalFrames = 0;
    bool frameAfterFinal = false;
  };
  std::map<std::string, Expected> expected;
  std::map<std::string, Seen> seen;
  // Chains that have not had their final chunk. Ids are not reused after that, so a later frame
  // for a finished chain is an error and not a new stream.
  std::vector<std::string> open;
  int nextChain = 0;

  const auto send = [&](const StreamFrame& frame) {
    const nlohmann::json data = dataOf(frame);
    Seen& s = seen[frame.chainId];
    // Must come before this frame's own "done" is counted, or each final frame would be reported
    // as following itself.
    if (s.finalFrames > 0) s.frameAfterFinal = true;
    s.content += data.at("delta").get<std::string>();
    s.reasoning += data.value("reasoning_delta", "");
    if (data.at("done").get<bool>()) ++s.finalFrames;
  };
  const auto text = [&](int maxLength) {
    std::string t(std::uniform_int_distribution<int>(0, maxLength)(random), 'a');
    for (char& c : t) c = static_cast<char>('a' + random() % 26);
    return t;
  };

  for (int step = 0; step < 10000; ++step) {
    if (open.size() < 40) open.push_back("chain-" + std::to_string(nextChain++));
    // Rolls 0 to 9 are ticks, 10 to 13 final chunks and the rest plain chunks.
    const int roll = std::uniform_int_distribution<int>(0, 99)(random);
    if (roll < 10) {
      for (const StreamFrame& frame : aggregator.flushAll()) send(frame);
      continue;
    }
    const size_t index = random() % open.size();
    const std::string chain = open[index];
    const bool done = roll < 14;
    // Lengths start at 0, so empty chunks occur as well. Reasoning is drawn when the roll divides
    // by 3, about a third of the time.
    Chunk chunk{
        .chain = chain, .content = text(6), .reasoning = roll % 3 ? "" : text(3), .done = done};
    expected[chain].content += chunk.content;
    expected[chain].reasoning += chunk.reasoning;
    std::optional<StreamFrame> last = offer(chunk);
    ASSERT_EQ(last.has_value(), done);
    if (done) {
      send(*last);
      EXPECT_EQ(seen[chain].finalFrames, 1) << chain;
      expected[chain].finished = true;
      open.erase(open.begin() + static_cast<long>(index));
    }
  }
  // One last tick brings out the text of chains still open, which would otherwise be missing from
  // the comparison.
  for (const StreamFrame& frame : aggregator.flushAll()) send(frame);

  // Guards against a run that tests too little: about 4 percent of 10000 steps finish a chain, so
  // some 400 are expected besides those still open.
  ASSERT_GT(expected.size(), 300u);
  for (const auto& [chain, want] : expected) {
    SCOPED_TRACE(chain);
    // Creates an empty entry for a chain that got no frame, which is right if all its chunks were
    // empty.
    const Seen& got = seen[chain];
    EXPECT_EQ(got.content, want.content);
    EXPECT_EQ(got.reasoning, want.reasoning);
    EXPECT_EQ(got.finalFrames, want.finished ? 1 : 0);
    EXPECT_FALSE(got.frameAfterFinal);
  }
}

}  // namespace
}  // namespace orvane
