// orvane-cloud-connector: a plugin of the local agent host (its bus on our stdin/stdout)
// that joins the host to the cloud service over one WebSocket.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "bus/stdio_bus.h"
#include "check/link_check.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_loop.h"
#include "command_line.h"
#include "common/async/batching_executor.h"
#include "common/async/one_time_signal.h"
#include "common/async/task.h"
#include "common/log/logger.h"
#include "config/config.h"
#include "files/cloud_upload.h"
#include "files/file_cleanup.h"
#include "files/managed_dirs.h"
#include "idle/idle_monitor_task.h"
#include "routing/bridge.h"
#include "routing/status_record.h"
#include "routing/stdio_loop.h"
#include "stream/stream_subscription_task.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;

// How long frames already queued for either peer may take to go out once standard input
// has ended or a stop was asked for: the reply to the last request must not be lost, but a
// peer that has stopped reading must not keep the process alive.
constexpr auto kFinalFlushLimit = std::chrono::seconds(1);

// The one way to stop, whatever asked for it: standard input ending (how an agent host
// stops its plugin), SIGTERM or SIGINT. Taken once: no new work is taken, and within one
// flush limit for both peers what is queued toward the cloud host goes out, the WebSocket
// ends with a close frame and the frames queued for the bus are written (by the loop while it
// runs, then by whatever of the limit is left once it has stopped).
struct Stopping {
  OneTimeSignal& signal;
  std::chrono::steady_clock::time_point flushDeadline{};
};

asio::awaitable<void> stopConnector(Bridge& bridge, Stopping& stop, asio::io_context& loop) {
  if (stop.signal.raised()) co_return;  // already stopping
  stop.signal.raise();                  // no redial, no idle poll, no cleanup
  stop.flushDeadline = std::chrono::steady_clock::now() + kFinalFlushLimit;
  co_await bridge.cloud.stop(kFinalFlushLimit);
  loop.stop();
}

// The first SIGTERM or SIGINT stops cleanly; a second one ends the process at once.
void handleStopSignals(asio::signal_set& signals, Bridge& bridge, Stopping& stop,
                       asio::io_context& loop) {
  signals.async_wait([&](const boost::system::error_code& ec, int signo) {
    if (ec) return;
    log::info("stopping on signal", {{"signal", signo}});
    signals.async_wait([](const boost::system::error_code& again, int second) {
      if (!again) std::_Exit(128 + second);
    });
    spawnTask(loop.get_executor(), "stop", stopConnector(bridge, stop, loop));
  });
}

// SIGUSR1 asks how the connector is: one "status" record each time, nothing else changes.
void tellStatusOnSignal(asio::signal_set& signals, const Bridge& bridge,
                        std::chrono::steady_clock::time_point started) {
  signals.async_wait([&signals, &bridge, started](const boost::system::error_code& ec, int) {
    if (ec) return;
    logStatus(bridge, started);
    tellStatusOnSignal(signals, bridge, started);
  });
}

asio::awaitable<void> serveBusUntilEnd(Bridge& bridge, BusInput& in, Stopping& stop,
                                       asio::io_context& loop) {
  co_await runStdioLoop(bridge, in);
  co_await stopConnector(bridge, stop, loop);
}

// glibc raises its mmap threshold to the size of every large block it frees, so after a
// burst of big messages (a cloud host that stops reading lets up to the queue limit pile
// up) later big blocks come from the heap, and freed heap is kept: each outage left the
// process larger than the last. A fixed threshold hands big blocks back when freed.
void keepLargeBlocksReturnable() {
  constexpr int kLargeBlock = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

[[noreturn]] void run() {
  keepLargeBlocksReturnable();
  // A bus that has gone away must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global set-up is not safe once other threads run.
  initHttpClient();

  asio::io_context loop(1);
  // Every task runs on the batching executor, so that a chain of posts costs one pass of
  // the loop, not one poll of the reactor per link.
  PostedWork posted(loop);
  const asio::any_io_executor executor = batchingExecutor(posted, loop);
  StdioBus stdio(executor);
  Bridge bridge(executor, stdio.output(), configFromEnvironment());
  registerStandardManagedDirs(bridge.managedDirs);
  OneTimeSignal stop(executor);
  Stopping stopping{stop};

  asio::signal_set signals(loop, SIGTERM, SIGINT);
  handleStopSignals(signals, bridge, stopping, loop);
  asio::signal_set statusAsked(loop, SIGUSR1);
  tellStatusOnSignal(statusAsked, bridge, std::chrono::steady_clock::now());

  // The stream flush task comes first: it needs only the cloud link and ticks from the start.
  const StreamTimings streamTimings;
  spawnTask(executor, "stream flush", bridge.streams.runTicks(streamTimings.flushTick));
  spawnTask(executor, "stream subscriptions", subscribeBrainStream(bridge.bus, streamTimings));
  spawnTask(executor, "idle monitor",
            runIdleMonitor(stop, bridge.bus, bridge.cloud, bridge.config));
  spawnTask(executor, "cloud loop", runCloudLoop(stop, bridge.cloud, bridge.helloReady));
  spawnTask(executor, "file cleanup", runFileCleanup(stop, bridge.managedDirs, bridge.savedFiles));
  spawnTask(executor, "stdio loop", serveBusUntilEnd(bridge, stdio.input(), stopping, loop));
  loop.run();

  stdio.finish(std::max(stopping.flushDeadline - std::chrono::steady_clock::now(),
                        std::chrono::steady_clock::duration::zero()));
  // The other tasks end with the process, whatever they are doing; nothing of theirs is
  // torn down first.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine command = readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  try {
    switch (command.mode) {
      case CommandLine::Mode::plugin:
        run();
      case CommandLine::Mode::version:
        std::cout << versionText() << std::flush;
        return 0;
      case CommandLine::Mode::help:
        std::cout << usageText() << std::flush;
        return 0;
      case CommandLine::Mode::check:
        return runLinkCheck(std::cout);
      case CommandLine::Mode::misuse:
        std::cerr << "orvane-cloud-connector: " << command.error << " (see --help)" << std::endl;
        return 2;
    }
  } catch (const std::exception& e) {
    orvane::log::error("connector failed", {{"err", e.what()}});
  }
  std::_Exit(EXIT_FAILURE);
}
