// orvane-cloud-connector: a plugin of the local agent host (its bus on our stdin/stdout)
// that joins the host to the cloud service over one WebSocket.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <boost/asio/io_context.hpp>

#include "bus/byte_stream.h"
#include "bus/stdout_writer.h"
#include "cloud/host_loop.h"
#include "common/logger.h"
#include "common/one_time_signal.h"
#include "common/task.h"
#include "config/config.h"
#include "files/upload_to_host.h"
#include "routing/bridge.h"
#include "routing/stdio_loop.h"

namespace {

namespace asio = boost::asio;
using namespace orvane;

// How long frames already queued for the bus may take to go out once standard input has
// ended: the reply to the last request must not be lost, but a bus that has stopped
// reading must not keep the process alive.
constexpr auto kFinalFlushLimit = std::chrono::seconds(1);

asio::awaitable<void> serveBusUntilEnd(Bridge& bridge, ByteReader& in, OneTimeSignal& stop,
                                       asio::io_context& loop) {
  co_await runStdioLoop(bridge, in);
  stop.raise();
  loop.stop();
}

[[noreturn]] void run() {
  // A bus that has gone away must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global set-up is not safe once other threads run.
  initHttpClient();
  initConfigFromEnvironment();

  asio::io_context loop(1);
  FdReader in(0, "/dev/stdin");
  FdWriter out(1, "/dev/stdout");
  StdoutWriter busWriter(loop.get_executor(), out);
  Bridge bridge(loop.get_executor(), busWriter);
  OneTimeSignal stop(loop.get_executor());

  spawnTask(loop.get_executor(), "host loop", runHostLoop(stop, bridge.cloud, bridge.helloReady));
  spawnTask(loop.get_executor(), "stdio loop", serveBusUntilEnd(bridge, in, stop, loop));
  loop.run();

  busWriter.drain(kFinalFlushLimit);
  // The other tasks end with the process, whatever they are doing; nothing of theirs is
  // torn down first.
  std::_Exit(0);
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    orvane::log::error("connector failed", {{"err", e.what()}});
  }
  std::_Exit(EXIT_FAILURE);
}
