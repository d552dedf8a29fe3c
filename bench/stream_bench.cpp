// The stream aggregator on the stdio loop's hot path: a delta from the bus's frame text to its
// chain's batch; deltas taken per second with 1, 100 and 10,000 chains streaming at once, and the
// cost of one 50 ms flush tick, both with 10,000 idle chains (the usual case between bursts) and
// with 10,000 chains that each have a delta waiting (every frame built and written out as text, as
// the send would).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bus/envelope.h"
#include "stream/stream_aggregator.h"

namespace orvane {
namespace {

std::string chainId(int i) {
  return "chain-6f1c2e9a-" + std::to_string(100000 + i);
}

// The params of one "event.deliver" frame as the bus writes them: one token of one chain.
std::string deltaParams(const std::string& chain, std::string_view content, bool done = false) {
  std::string params = R"({"subscription_id":"sub-brain-llm-stream-1","event":{"type":)"
                       R"("brain.llm.stream","data":{"chain_id":")";
  params += chain;
  params += R"(","content":")";
  params += content;
  params += R"(","reasoning":"","done":)";
  params += done ? "true" : "false";
  params += "}}}";
  return params;
}

void BM_ForwardStreamEvent(benchmark::State& state) {
  const int chains = static_cast<int>(state.range(0));
  std::vector<std::string> params;
  for (int i = 0; i < chains; ++i) params.push_back(deltaParams(chainId(i), " token"));
  StreamAggregator aggregator;
  size_t next = 0;
  int64_t sinceFlush = 0;
  for (auto _ : state) {
    StreamIntake intake = aggregator.take(params[next]);
    benchmark::DoNotOptimize(intake);
    if (++next == params.size()) next = 0;
    // A real tick empties the batches every 50 ms; keep them from growing without bound.
    if (++sinceFlush == 65536) {
      state.PauseTiming();
      aggregator.flushAll();
      sinceFlush = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardStreamEvent)->Arg(1)->Arg(100)->Arg(10000);

// What the stdio loop does for each delta: the envelope decoded from the frame's text, then
// taken into its chain's batch, 20 chains taking turns.
void BM_DeltaFromTheBus(benchmark::State& state) {
  std::vector<std::string> frames;
  for (int i = 0; i < 20; ++i) {
    frames.push_back(R"({"jsonrpc":"2.0","kind":"EVENT","method":"event.deliver","params":)" +
                     deltaParams(chainId(i), "tok ") + "}");
  }
  StreamAggregator aggregator;
  size_t next = 0;
  int64_t sinceFlush = 0;
  for (auto _ : state) {
    Result<Envelope> envelope = decodeEnvelope(frames[next]);
    StreamIntake intake = aggregator.take(envelope->Params.text());
    benchmark::DoNotOptimize(intake);
    if (++next == frames.size()) next = 0;
    if (++sinceFlush == 100) {  // a tick's worth at 2,000 deltas a second
      benchmark::DoNotOptimize(aggregator.flushAll());
      sinceFlush = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeltaFromTheBus);

void BM_FlushTickIdleChains(benchmark::State& state) {
  StreamAggregator aggregator;
  // 10,000 chains that have streamed and been flushed, then sent a chunk without text.
  for (int i = 0; i < 10000; ++i) (void)aggregator.take(deltaParams(chainId(i), "x"));
  aggregator.flushAll();
  for (int i = 0; i < 10000; ++i) (void)aggregator.take(deltaParams(chainId(i), ""));
  for (auto _ : state) {
    std::vector<StreamFrame> frames = aggregator.flushAll();
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_FlushTickIdleChains);

void BM_FlushTickBusyChains(benchmark::State& state) {
  std::vector<std::string> params;
  for (int i = 0; i < 10000; ++i) params.push_back(deltaParams(chainId(i), "Hello there"));
  StreamAggregator aggregator;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& p : params) (void)aggregator.take(p);
    state.ResumeTiming();
    std::vector<StreamFrame> frames = aggregator.flushAll();
    for (const StreamFrame& frame : frames) benchmark::DoNotOptimize(frame.message.dump());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FlushTickBusyChains)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
