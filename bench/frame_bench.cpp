// Frame throughput on the bus: writing (encode + two writes) and reading (one read of the
// header, one of the text, then decoding) of a small and a 1 MiB envelope.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bus/frame.h"
#include "support/frame_io.h"

namespace orvane {
namespace {

// Appends into a buffer that keeps its capacity, as a pipe's kernel buffer would.
class BufferWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    buffer.append(bytes);
    return {};
  }
  std::string buffer;
};

// Serves reads from memory it does not own, so the bytes behind the view must outlive the reader.
// Each read consumes what it returns.
class ViewReader final : public ByteReader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> read(char* out, size_t size) override {
    // The last read may be shorter than asked, and once the view is empty each read returns 0.
    const size_t n = std::min(size, data_.size());
    std::memcpy(out, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

Envelope smallEnvelope() {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = "host-1700000000123456789";
  env.Kind = "REQUEST";
  env.Method = "event.subscribe";
  env.Params = *RawJson::fromText(
      R"({"pattern":"brain.llm.stream","session":"s-4f2a9c","filters":["text","tool"],)"
      R"("note":"<b> & i"})");
  return env;
}

// About 1 MiB of params: a long string plus nested arrays of numbers and short strings.
Envelope largeEnvelope() {
  std::string params = R"({"content":")";
  // The size is tested before each append, so the string passes 700 KiB by less than one line.
  for (int i = 0; params.size() < 700 * 1024; ++i) {
    // The backslashes reach the JSON text as escapes, which keeps the quotes from ending the
    // string.
    params += "Lorem ipsum dolor sit amet, consectetur adipiscing elit \\\"quoted\\\" line ";
    params += std::to_string(i);
    params += "\\n";
  }
  params += R"(","rows":[)";
  // A row takes at most 53 bytes with its comma here, so stopping 64 short keeps the params,
  // closing "]}" included, just under 1 MiB.
  for (int i = 0; params.size() < 1024 * 1024 - 64; ++i) {
    if (i) params += ',';
    params += "[" + std::to_string(i) +
              ",12.70,-0.5,1E5,[\"cell\",true,null,{\"k\":" + std::to_string(i * 7) + "}]]";
  }
  params += "]}";
  Envelope env = smallEnvelope();
  env.Method = "tool.execute";
  env.Params = *RawJson::fromText(params);
  return env;
}

// Both envelopes are built once, on the first call, which the benchmarks make before their timed
// loops.
const Envelope& envelopeFor(int which) {
  static const Envelope small = smallEnvelope();
  static const Envelope large = largeEnvelope();
  return which == 0 ? small : large;
}

void BM_WriteFrame(benchmark::State& state, int which) {
  const Envelope& env = envelopeFor(which);
  BufferWriter out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations don't pay for growth, and leaves one frame
    // in the buffer, whose size the totals below rely on.
    out.buffer.clear();
    auto status = writeFrame(out, env);
    if (!status) state.SkipWithError(status.error().text().c_str());
    benchmark::DoNotOptimize(out.buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.buffer.size()));
  state.counters["frame_bytes"] = static_cast<double>(out.buffer.size());
}

void BM_ReadFrame(benchmark::State& state, int which) {
  const Envelope& env = envelopeFor(which);
  BufferWriter out;
  if (!writeFrame(out, env)) state.SkipWithError("write failed");
  const std::string frame = out.buffer;
  for (auto _ : state) {
    // Reading uses up the view, so each iteration needs a new reader; this copies only a pointer
    // and a length, not the frame.
    ViewReader in(frame);
    auto got = readFrame(in);
    if (!got) state.SkipWithError(got.error().text().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

BENCHMARK_CAPTURE(BM_WriteFrame, small, 0);
BENCHMARK_CAPTURE(BM_WriteFrame, large_1MiB, 1);
BENCHMARK_CAPTURE(BM_ReadFrame, small, 0);
BENCHMARK_CAPTURE(BM_ReadFrame, large_1MiB, 1);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
