#include "routing/file_download.h"

#include <functional>

#include "cloud/cloud_connection.h"
#include "cloud/send_ws.h"
#include "common/logger.h"

namespace orvane {

boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params) {
  const Turnstile::Turn turn = co_await downloads.enter();
  if (std::shared_ptr<CloudConnection> connection = cloud.wsConn) {
    // A connection closed meanwhile fails the send below.
    (void)co_await connection->roomToSend();
  }
  std::function<FileDownloadReply()> read = [&reqID, &params] {
    return fileDownloadReply(reqID, params);
  };
  const FileDownloadReply reply = co_await files.run(std::move(read));
  const auto lost = [ok = reply.ok](const Error& error) {
    if (ok) log::warn("file.download send failed", {{"err", error.text()}});
  };
  const Status queued = co_await queueWS(cloud, reply.message, lost);
  if (!queued) lost(queued.error());
}

}  // namespace orvane
