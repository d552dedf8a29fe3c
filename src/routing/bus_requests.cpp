#include "routing/bus_requests.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/async/task.h"
#include "common/log/logger.h"
#include "common/time/clock.h"
#include "config/config.h"
#include "config/config_file.h"
#include "files/saved_files.h"
#include "kb/kb_call.h"

namespace orvane {
namespace {

// Downloads saved into a directory the agent names are handed to the cleanup one by one.
KbSettings kbSettings(SavedFiles& saved) {
  KbSettings settings;
  settings.downloads.recordSaved = [&saved](const std::string& path, const FileStamp& stamp) {
    saved.add(path, stamp);
  };
  return settings;
}

// What the bus is told in answer to its own hello: a fixed text, like the version of our
// hello, and not the build's version.
constexpr std::string_view kServerVersion = "orvane-cloud-connector-0.4.13";

const nlohmann::json& configAccepted() {
  static const nlohmann::json result = {{"ok", true}, {"platform_name", "talvo"}};
  return result;
}

void applyParams(ConfigStore& config, const Envelope& request) {
  if (!request.Params.empty()) config.update(request.Params.text());
}

// What a bus method is answered with at once; nothing for a method answered later, by
// whoever it was handed to, or never.
using BusAnswer = std::optional<nlohmann::json>;

BusAnswer heartbeat(Bridge&, const Envelope&) {
  return nlohmann::json{{"ts", unixSeconds()}};
}

BusAnswer busHello(Bridge&, const Envelope&) {
  return nlohmann::json{{"caps_granted", nlohmann::json::array()},
                        {"protocol_version", 1},
                        {"server_version", kServerVersion}};
}

// A config.json in the working directory wins over the request's params.
BusAnswer loadConfiguration(Bridge& bridge, const Envelope& request) {
  const ConfigFile file = readConfigFile();
  if (!file.text) {
    applyParams(bridge.config, request);
  } else {
    log::info("loading config from file", {{"bytes", file.text->size()}});
    bridge.config.update(*file.text);
  }
  return configAccepted();
}

BusAnswer unload(Bridge&, const Envelope&) {
  return nlohmann::json{{"ok", true}};
}

// The bus expects no answer to this one.
BusAnswer systemConfigUpdate(Bridge& bridge, const Envelope& request) {
  bridge.config.update(request.Params.text());
  return std::nullopt;
}

BusAnswer configUpdate(Bridge& bridge, const Envelope& request) {
  applyParams(bridge.config, request);
  return configAccepted();
}

// The call answers the bus itself, whenever the cloud host has done the work.
BusAnswer executeTool(Bridge& bridge, const Envelope& request) {
  spawnTask(
      bridge.executor, "kb tool execution",
      executeKbTool(bridge.bus, bridge.cloud, bridge.kbDownloadWorker,
                    parseExecutionRequest(request), request.ID, kbSettings(bridge.savedFiles)));
  return std::nullopt;
}

BusAnswer transmit(Bridge& bridge, const Envelope& request) {
  bridge.transmissions.take(request);
  return std::nullopt;
}

struct BusMethod {
  std::string_view method;
  BusAnswer (*handle)(Bridge&, const Envelope&);
};

// Every bus method the connector serves; any other gets no reply.
constexpr BusMethod kBusMethods[] = {
    {"heartbeat", heartbeat},
    {"system.hello", busHello},
    {"lifecycle.load", loadConfiguration},
    {"lifecycle.unload", unload},
    {"system.config_update", systemConfigUpdate},
    {"plugin.config.update", configUpdate},
    {"lifecycle.config.update", configUpdate},
    {"tool.execute", executeTool},
    {"transmission.send", transmit},
};

const BusMethod* findBusMethod(std::string_view method) {
  for (const BusMethod& entry : kBusMethods) {
    if (entry.method == method) return &entry;
  }
  return nullptr;
}

}  // namespace

boost::asio::awaitable<void> handleBusRequest(Bridge& bridge, const Envelope& request) {
  if (request.Kind != kind::request) co_return;
  const BusMethod* method = findBusMethod(request.Method);
  if (method == nullptr) co_return;
  BusAnswer answer = method->handle(bridge, request);
  if (!answer) co_return;
  // The bus waits in vain if this fails; there is nobody else to tell.
  (void)co_await bridge.bus.queue(newResponse(request.ID, *answer));
}

}  // namespace orvane
