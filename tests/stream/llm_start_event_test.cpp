/*
 * Checks that llmStartMessage turns params of type brain.llm.start into the outgoing event message
 * and yields nothing for params of other shapes. Accepted and refused inputs stand in two tables
 * of raw JSON text. The last test offers one start event to StreamAggregator and then to
 * llmStartMessage.
 */
#include "stream/llm_start_event.h"

#include <gtest/gtest.h>

#include "stream/stream_aggregator.h"

namespace orvane {
namespace {

TEST(LLMStartEventTest, MessagesForStartEvents) {
  struct Case {
    const char* params;
    const char* message;
  };
  // Messages are compared as text, so key order counts: "z" before "a" in the input comes out as
  // "a" before "z". Absent data and null data both give null, while an empty object stays an empty
  // object.
  const Case cases[] = {
      {R"({"subscription_id":"s","event":{"type":"brain.llm.start",)"
       R"("data":{"model":"m<1>","chain_id":"c1","n":{"z":1,"a":2.5}}}})",
       R"({"data":{"chain_id":"c1","model":"m\u003c1\u003e","n":{"a":2.5,"z":1}},)"
       R"("kind":"event","topic":"brain.llm.start","ts":1700000000})"},
      {R"({"event":{"type":"brain.llm.start"}})",
       R"({"data":null,"kind":"event","topic":"brain.llm.start","ts":1700000000})"},
      {R"({"event":{"type":"brain.llm.start","data":null}})",
       R"({"data":null,"kind":"event","topic":"brain.llm.start","ts":1700000000})"},
      {R"({"event":{"data":{},"type":"brain.llm.start"},"more":[1,2]})",
       R"({"data":{},"kind":"event","topic":"brain.llm.start","ts":1700000000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    std::optional<JsonObject> message = llmStartMessage(c.params, 1700000000);
    // Stops here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(message);
    EXPECT_EQ(message->dump(), c.message);
  }
}

TEST(LLMStartEventTest, OtherParamsAreLeftForThePlainEventPath) {
  // The type must match exactly, so one trailing space is enough for a refusal. Data must be an
  // object, null or absent; text and arrays are refused.
  const char* const params[] = {
      R"({"event":{"type":"brain.llm.start","data":"text"}})",
      R"({"event":{"type":"brain.llm.start","data":[1]}})",
      R"({"event":{"type":"brain.llm.stream","data":{"content":"x"}}})",
      R"({"event":{"type":"brain.llm.start ","data":{}}})",
      R"({"event":{"type":1}})",
      R"({"event":"brain.llm.start"})",
      R"([])",
      "",
  };
  for (const char* p : params) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(llmStartMessage(p, 1));
  }
}

// The stdio loop offers every "event.deliver" to the aggregator first: a start event must
// get through it untouched, whatever its data holds.
TEST(LLMStartEventTest, StartEventsPassTheAggregator) {
  StreamAggregator aggregator([] { return int64_t{1}; });
  const char* params =
      R"({"event":{"type":"brain.llm.start","data":{"chain_id":"c1","content":"x","done":true}}})";
  EXPECT_FALSE(aggregator.take(params).taken);
  // The data looks like a final delta, so this also shows that a refused event leaves no batch
  // behind.
  EXPECT_EQ(aggregator.pendingChains(), 0u);
  EXPECT_TRUE(llmStartMessage(params, 1));
}

}  // namespace
}  // namespace orvane
