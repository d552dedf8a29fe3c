#include "routing/transmission.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_link.h"
#include "common/async/task.h"
#include "common/log/logger.h"
#include "common/time/clock.h"
#include "files/outgoing_attachments.h"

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
      return uploadFileToCloud(target, attachment.localPath, attachment.fileName, limits);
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

void Transmissions::take(Envelope request) {
  spawnTask(executor_, "transmission", carryOut(std::move(request)));
}

// Uploads, the "transmission" event, the reply to the bus; one transmission at a time, in
// the order taken.
boost::asio::awaitable<void> Transmissions::carryOut(Envelope request) {
  const Turnstile::Turn turn = co_await turns_.enter();
  std::optional<nlohmann::json> params = transmissionParams(request.Params);
  if (params) {
    const std::vector<OutgoingAttachment> attachments = outgoingAttachments(*params);
    auto cdnURLs = co_await uploadAttachments(config_, uploads_, uploadLimits, attachments);
    applyUploadResults(*params, attachments, cdnURLs);
  }
  const nlohmann::json event = transmissionEvent(params, unixSeconds());
  const Status sent = co_await cloud_.send(event);
  // A reply the bus cannot take is dropped; the bus times the request out on its side.
  (void)co_await bus_.queue(transmissionReply(request, sent));
}

}  // namespace orvane
