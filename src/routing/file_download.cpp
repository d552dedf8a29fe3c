/*
 * Makes and sends one reply within a single turn, held until the send has finished.
 */
#include "routing/file_download.h"

#include <functional>

#include "cloud/cloud_connection.h"
#include "common/logger.h"

namespace orvane {

boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params) {
  const Turnstile::Turn turn = co_await downloads.enter();
  // The local shared_ptr keeps this connection alive across the wait, even if the link drops its
  // own.
  if (std::shared_ptr<CloudConnection> connection = cloud.wsConn) {
    // A connection closed meanwhile fails the send below.
    (void)co_await connection->roomToSend();
  }
  // Capturing by reference works because this coroutine's frame stays suspended while the job
  // runs.
  std::function<FileDownloadReply()> read = [&reqID, &params] {
    return fileDownloadReply(reqID, params);
  };
  const FileDownloadReply reply = co_await files.run(std::move(read));
  const Status sent = co_await cloud.send(reply.message);
  if (!sent && reply.ok) log::warn("file.download send failed", {{"err", sent.error().text()}});
}

}  // namespace orvane
