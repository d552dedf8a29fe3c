#include "routing/transmission.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_link.h"
#include "common/clock.h"
#include "common/logger.h"
#include "common/task.h"
#include "files/outgoing_attachments.h"
#include "routing/bridge.h"

namespace orvane {
namespace {

// The address of each attachment's uploaded copy, or nothing where the upload failed and
// the local path stands (the cloud host can fetch it with "file.download").
boost::asio::awaitable<std::vector<std::optional<std::string>>> uploadAttachments(
    const ConfigStore& configStore, WorkerThread& uploads, const UploadLimits& limits,
    const std::vector<OutgoingAttachment>& attachments) {
  std::vector<std::optional<std::string>> cdnURLs;
  for (const OutgoingAttachment& attachment : attachments) {
    // Read here, on the loop, where the configuration lives; an update made during an
    // upload applies to the next one.
    const Config config = configStore.current();
    UploadTarget target{config.UploadURL, config.UploadPassword, config.network()};
    std::function<Result<std::string>()> upload = [target = std::move(target), attachment, limits] {
      return uploadFileToHost(target, attachment.localPath, attachment.fileName, limits);
    };
    Result<std::string> uploaded = co_await uploads.run(std::move(upload));
    if (uploaded) {
      cdnURLs.emplace_back(std::move(*uploaded));
    } else {
      log::warn("file upload failed, fallback to file.download",
                {{"file", attachment.fileName}, {"err", uploaded.error().text()}});
      cdnURLs.emplace_back(std::nullopt);
    }
  }
  co_return cdnURLs;
}

Envelope transmissionReply(const Envelope& request, const Status& sent) {
  if (!sent) return newError(request.ID, "send_failed", "transmission forward failed");
  return newResponse(request.ID, {{"platform_message_id", nullptr}, {"success", true}});
}

}  // namespace

boost::asio::awaitable<void> transmit(Bridge& bridge, WorkerThread& uploads,
                                      const UploadLimits& limits, const Envelope& request) {
  std::optional<nlohmann::json> params = transmissionParams(request.Params);
  if (params) {
    const std::vector<OutgoingAttachment> attachments = outgoingAttachments(*params);
    auto cdnURLs = co_await uploadAttachments(bridge.config, uploads, limits, attachments);
    applyUploadResults(*params, attachments, cdnURLs);
  }
  const nlohmann::json event = transmissionEvent(params, unixSeconds());
  const Status sent = co_await bridge.cloud.send(event);
  // A reply the bus cannot take is dropped; the bus times the request out on its side.
  const Envelope reply = transmissionReply(request, sent);
  (void)co_await bridge.bus.queue(reply);
}

void Transmissions::take(Bridge& bridge, Envelope request) {
  waiting_.push_back(std::move(request));
  if (draining_) return;
  draining_ = true;
  spawnTask(executor_, "transmissions", drain(bridge));
}

boost::asio::awaitable<void> Transmissions::drain(Bridge& bridge) {
  while (!waiting_.empty()) {
    const Envelope request = std::move(waiting_.front());
    waiting_.pop_front();
    co_await transmit(bridge, uploads_, uploadLimits, request);
  }
  draining_ = false;
}

}  // namespace orvane
