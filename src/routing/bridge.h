// The state of the process, owned by main and handed to each task by the parts it uses:
// the configuration, the bus side (frames to standard output, bus calls awaiting replies),
// the cloud side (the connection, requests awaiting responses), the stream forwarding, the
// managed directories and the downloads recorded for the cleanup, the id source, the hello
// signal and the workers that take blocking file work off the event loop. Everything but
// the workers' jobs lives on the event-loop thread and needs no lock. Tests build their own.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "bus/bus_link.h"
#include "bus/bus_output.h"
#include "cloud/cloud_link.h"
#include "common/async/one_time_signal.h"
#include "common/async/turnstile.h"
#include "common/async/worker_thread.h"
#include "common/links/id_source.h"
#include "config/config.h"
#include "files/managed_dirs.h"
#include "files/saved_files.h"
#include "routing/transmission.h"
#include "stream/stream_forwarder.h"

namespace orvane {

struct Bridge final : CloudPeer {
  // Starts from `config` (the defaults unless given) with no managed directory.
  Bridge(boost::asio::any_io_executor executor, BusOutput& out, Config config = {});

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The cloud link's peer: its requests relayed to the bus, held back while the bus has no
  // room for them, and the address from the configuration.
  void takeRequest(CloudRequest request) override;
  bool requestsBlocked() const override;
  boost::asio::awaitable<void> roomForRequests() override;
  std::optional<CloudAddress> address() const override;

  boost::asio::any_io_executor executor;
  ConfigStore config;
  IdSource ids;
  BusLink bus;
  CloudLink cloud;
  OneTimeSignal helloReady;  // raised when the bus accepts our hello
  size_t relaysWaiting = 0;  // cloud-host requests relayed to the bus and not yet answered
  // The model's output: fed by the stdio loop, flushed by the stream flush task.
  StreamForwarder streams;
  ManagedDirs managedDirs;
  SavedFiles savedFiles;
  // Outgoing messages, carried out one at a time in arrival order; their uploads run on a
  // worker of their own, so that a minute-long upload holds up no other file work.
  Transmissions transmissions;
  // "file.download" answers, made one at a time.
  Turnstile fileDownloads;
  // The local file reads and writes that cloud-host requests ask for (inline files saved,
  // files served). Declared after what their jobs use, so that it is joined first.
  WorkerThread fileWorker;
  // Knowledge-base downloads decoded and saved, apart from the file worker so that a
  // download of the agent's never waits behind a large file the cloud host asked for.
  WorkerThread kbDownloadWorker;
};

}  // namespace orvane
