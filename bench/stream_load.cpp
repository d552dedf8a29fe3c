// Load tool for the stream forwarding: plays both peers of a real connector process on
// loopback and drives its bus with "brain.llm.stream" deltas at a given rate over a given number
// of chains, the cloud host reading everything; then reports the connector's CPU per delta and
// the frames and writes it sent per second.
//
//   stream_load <path-to-orvane-cloud-connector> [rate=2000] [chains=20] [deltas=20000]
//               [every-ms=0]
//
// `rate` is deltas per second, 0 for as fast as the bus writes them. With `every-ms` above 0,
// the bus writes the deltas due in each such span together, as a host that forwards events on
// a tick of its own does; at 0 each delta is written on its own, at its time. Each chain ends
// with a final chunk once its deltas have gone. A "write" is a read of the cloud host's that
// brought data: with the reader always waiting, each is one burst the connector wrote.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string delta(int chain, std::string_view content, bool done) {
  return bench::frameText(
      std::string(R"({"jsonrpc":"2.0","kind":"EVENT","method":"event.deliver","params":)"
                  R"({"subscription_id":"s1","event":{"type":"brain.llm.stream","data":)"
                  R"({"chain_id":"chain-)") +
      std::to_string(chain) + R"(","content":")" + std::string(content) + R"(","done":)" +
      (done ? "true" : "false") + "}}}}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) bench::fail("usage: stream_load <connector> [rate] [chains] [deltas]");
  const long rate = argc > 2 ? std::stol(argv[2]) : 2000;
  const int chains = argc > 3 ? std::stoi(argv[3]) : 20;
  const long deltas = argc > 4 ? std::stol(argv[4]) : 20000;
  const long everyMs = argc > 5 ? std::stol(argv[5]) : 0;
  ::signal(SIGPIPE, SIG_IGN);

  bench::Cloud cloud;
  bench::Connector connector(argv[1], cloud.port());
  bench::Bus bus(connector);
  bus.waitForHello();
  cloud.accept();
  // The stream subscriptions go out 2 s after start; let them, and the greeting, settle.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const long framesBefore = cloud.streamFrames();
  const long readsBefore = cloud.reads();
  const bench::ProcessFigures before = bench::figuresOf(connector.pid());
  const auto start = Clock::now();
  // At a rate, deltas go out one frame each on their own schedule; at full speed, in batches
  // of a thousand frames per write.
  std::string batch;
  for (long i = 0; i < deltas; ++i) {
    batch += delta(static_cast<int>(i % chains), "tok ", false);
    if (rate > 0) {
      const auto due = std::chrono::microseconds(i * 1'000'000 / rate);
      const auto next = std::chrono::microseconds((i + 1) * 1'000'000 / rate);
      // With a tick, the deltas due within one tick wait for its end and go together.
      const auto tick = std::chrono::milliseconds(everyMs);
      if (everyMs > 0 && i + 1 < deltas && next / tick == due / tick) continue;
      std::this_thread::sleep_until(start + (everyMs > 0 ? (due / tick + 1) * tick : due));
    } else if (batch.size() < 64 * 1024 && i + 1 < deltas) {
      continue;
    }
    if (!bus.write(batch)) bench::fail("write to the connector failed");
    batch.clear();
  }
  for (int chain = 0; chain < chains; ++chain) batch += delta(chain, "end", true);
  if (!bus.write(batch)) bench::fail("write to the connector failed");

  // Every chain's final frame has arrived once the count stops growing.
  long seen = -1;
  while (seen != cloud.streamFrames()) {
    seen = cloud.streamFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 0.2;
  const bench::ProcessFigures after = bench::figuresOf(connector.pid());
  const long frames = cloud.streamFrames() - framesBefore;
  const long writes = cloud.reads() - readsBefore;
  const double cpu = after.cpuSeconds - before.cpuSeconds;

  std::printf("deltas: %ld over %d chains at %s%s in %.1f s\n", deltas, chains,
              rate > 0 ? (std::to_string(rate) + "/s").c_str() : "full speed",
              everyMs > 0 ? (", written every " + std::to_string(everyMs) + " ms").c_str() : "",
              seconds);
  std::printf("brain.stream frames: %ld (%.0f/s), writes: %ld (%.0f/s)\n", frames,
              static_cast<double>(frames) / seconds, writes, static_cast<double>(writes) / seconds);
  std::printf("context switches: %ld (%.0f/s)\n", after.contextSwitches - before.contextSwitches,
              static_cast<double>(after.contextSwitches - before.contextSwitches) / seconds);
  std::printf("connector CPU per delta: %.2f us\n", cpu * 1e6 / static_cast<double>(deltas));
  connector.stop();
  return 0;
}
