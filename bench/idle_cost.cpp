// What the connector costs at rest: plays both peers of a real connector process on loopback,
// connected and greeted, the cloud host answering each "ping", the bus answering the idle
// monitor's polls, and nothing else happening; then reports, over the span measured, the
// wake-ups of all the connector's threads (context switches), its CPU and its resident memory.
//
//   idle_cost <path-to-orvane-cloud-connector> [seconds=60]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_peers.h"

int main(int argc, char** argv) {
  if (argc < 2) bench::fail("usage: idle_cost <connector> [seconds]");
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 60;
  ::signal(SIGPIPE, SIG_IGN);

  bench::Cloud cloud;
  bench::Connector connector(argv[1], cloud.port());
  bench::Bus bus(connector);
  bus.waitForHello();
  cloud.accept();
  // The stream subscriptions go out 2 s after start: let the start-up pass.
  std::this_thread::sleep_for(std::chrono::seconds(5));

  const bench::ProcessFigures before = bench::figuresOf(connector.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const bench::ProcessFigures after = bench::figuresOf(connector.pid());

  const long wakeUps = after.contextSwitches - before.contextSwitches;
  const double cpu = after.cpuSeconds - before.cpuSeconds;
  std::printf(
      "connected and idle for %d s: %ld wake-ups (%.2f/s), CPU %.3f s (%.3f %%), "
      "resident %.1f MiB, %ld messages from the connector\n",
      seconds, wakeUps, static_cast<double>(wakeUps) / seconds, cpu, cpu * 100.0 / seconds,
      static_cast<double>(after.residentKiB) / 1024.0, cloud.messages());
  connector.stop();
  return 0;
}
