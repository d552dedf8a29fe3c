#include "routing/cloud_request.h"

#include <functional>
#include <string>

#include "bus/bus_link.h"
#include "common/logger.h"
#include "files/inbound_upload.h"
#include "files/worker_thread.h"
#include "routing/file_download.h"

namespace orvane {

JsonObject cloudResponse(const std::string& reqID, const Result<Envelope>& reply) {
  JsonObject response;
  response.set("kind", "response").set("request_id", reqID);
  if (!reply) {
    const EnvelopeError failed{std::string(busCallErrorCode(reply.error())), reply.error().text()};
    response.set("status", "error").set("error", errorToJson(failed));
  } else if (reply->Error) {
    response.set("status", "error").set("error", errorToJson(*reply->Error));
  } else {
    response.set("status", "ok").setRaw("result", reply->Result);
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
  const Result<Envelope> reply =
      co_await bridge.bus.call(std::move(request.method), std::move(request.params));
  // Nothing is left to do here once the answer is written: a failure to send it is only logged.
  const Status sent = co_await bridge.cloud.send(cloudResponse(request.reqID, reply));
  if (!sent) {
    log::warn("failed to send ws response", {{"req", request.reqID}, {"err", sent.error().text()}});
  }
}

}  // namespace orvane
