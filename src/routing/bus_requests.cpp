#include "routing/bus_requests.h"

#include <string>

#include "common/clock.h"
#include "common/logger.h"
#include "common/task.h"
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

// A config.json in the working directory wins over the request's params.
void loadConfiguration(ConfigStore& config, const Envelope& request) {
  const ConfigFile file = readConfigFile();
  if (!file.text) {
    applyParams(config, request);
    return;
  }
  log::info("loading config from file", {{"bytes", file.text->size()}});
  config.update(*file.text);
}

// The result for an inline method, or null when the method gets no reply.
nlohmann::json answer(ConfigStore& config, const Envelope& request) {
  const std::string& method = request.Method;
  if (method == "heartbeat") return {{"ts", unixSeconds()}};
  if (method == "system.hello") {
    return {{"caps_granted", nlohmann::json::array()},
            {"protocol_version", 1},
            {"server_version", kServerVersion}};
  }
  if (method == "lifecycle.load") {
    loadConfiguration(config, request);
    return configAccepted();
  }
  if (method == "lifecycle.unload") return {{"ok", true}};
  if (method == "system.config_update") {
    config.update(request.Params.text());
    return nullptr;  // the bus expects no answer to this one
  }
  if (method == "plugin.config.update" || method == "lifecycle.config.update") {
    applyParams(config, request);
    return configAccepted();
  }
  return nullptr;  // any other method gets no reply
}

}  // namespace

boost::asio::awaitable<void> handleBusRequest(Bridge& bridge, const Envelope& request) {
  if (request.Kind != kind::request) co_return;
  if (request.Method == "tool.execute") {
    // The call answers the bus itself, whenever the cloud host has done the work.
    spawnTask(
        bridge.executor, "kb tool execution",
        executeKbTool(bridge.bus, bridge.cloud, bridge.kbDownloadWorker,
                      parseExecutionRequest(request), request.ID, kbSettings(bridge.savedFiles)));
    co_return;
  }
  if (request.Method == "transmission.send") {
    bridge.transmissions.take(request);
    co_return;
  }
  nlohmann::json result = answer(bridge.config, request);
  if (result.is_null()) co_return;
  // The bus waits in vain if this fails; there is nobody else to tell.
  (void)co_await bridge.bus.queue(newResponse(request.ID, result));
}

}  // namespace orvane
