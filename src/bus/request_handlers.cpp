#include "bus/request_handlers.h"

#include <string>

#include "bus/frame.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/logger.h"
#include "config/config.h"

namespace orvane {
namespace {

const nlohmann::json& configAccepted() {
  static const nlohmann::json result = {{"ok", true}, {"platform_name", "talvo"}};
  return result;
}

void reply(ByteWriter& out, const Envelope& request, const nlohmann::json& result) {
  // The bus waits in vain if this fails; there is nobody else to tell.
  (void)writeFrame(out, newResponse(request.ID, result));
}

void applyParams(const Envelope& request) {
  if (!request.Params.empty()) updateConfig(request.Params.text());
}

// A config.json in the working directory wins over the request's params.
void loadConfiguration(const Envelope& request) {
  const auto file = readWholeFile("config.json");
  if (!file) {
    applyParams(request);
    return;
  }
  log::info("loading config from file", {{"bytes", file->size()}});
  updateConfig(*file);
}

}  // namespace

void handleHostFrame(Bridge& /*bridge*/, ByteWriter& out, const Envelope& request) {
  if (request.Kind != kind::request) return;
  const std::string& method = request.Method;

  if (method == "heartbeat") {
    reply(out, request, {{"ts", unixSeconds()}});
  } else if (method == "system.hello") {
    reply(out, request,
          {{"caps_granted", nlohmann::json::array()},
           {"protocol_version", 1},
           {"server_version", "orvane-cloud-connector-0.4.13"}});
  } else if (method == "lifecycle.load") {
    loadConfiguration(request);
    reply(out, request, configAccepted());
  } else if (method == "lifecycle.unload") {
    reply(out, request, {{"ok", true}});
  } else if (method == "plugin.config.update" || method == "lifecycle.config.update") {
    applyParams(request);
    reply(out, request, configAccepted());
  }
  // Any other method gets no reply.
}

}  // namespace orvane
