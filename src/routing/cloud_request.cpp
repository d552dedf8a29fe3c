#include "routing/cloud_request.h"

#include <functional>

#include "bus/bus_call.h"
#include "cloud/send_ws.h"
#include "common/logger.h"
#include "files/inbound_upload.h"
#include "files/worker_thread.h"
#include "routing/file_download.h"

namespace orvane {

JsonObject cloudResponse(const std::string& reqID, const Envelope& reply) {
  JsonObject response;
  response.set("kind", "response").set("request_id", reqID);
  if (reply.Error) {
    response.set("status", "error").set("error", errorToJson(*reply.Error));
  } else {
    response.set("status", "ok").setRaw("result", reply.Result);
  }
  return response;
}

boost::asio::awaitable<void> handleCloudRequest(Bridge& bridge, CloudRequest request) {
  if (request.method == "perception.route") {
    std::function<RawJson()> save = [&params = request.params] {
      return extractUploadFiles(params);
    };
    request.params = co_await bridge.fileWorker.run(std::move(save));
  }
  if (request.method == "file.download") {
    co_await handleFileDownload(bridge.cloud, bridge.fileWorker, bridge.fileDownloads,
                                std::move(request.reqID), std::move(request.params));
    co_return;
  }
  const Envelope reply =
      co_await callBus(bridge.bus, std::move(request.method), std::move(request.params));
  // Nothing is left to do here once the answer is queued: a failure to send it is only logged.
  const auto lost = [reqID = request.reqID](const Error& error) {
    log::warn("failed to send ws response", {{"req", reqID}, {"err", error.text()}});
  };
  const Status queued = co_await queueWS(bridge.cloud, cloudResponse(request.reqID, reply), lost);
  if (!queued) lost(queued.error());
}

}  // namespace orvane
