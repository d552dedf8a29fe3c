/*
 * Runs the path checks and the blocking file read on a worker thread, then sends the finished
 * reply over the cloud link.
 */
#include "files/file_download.h"

#include <functional>

#include "cloud/send_ws.h"
#include "common/logger.h"

namespace orvane {

boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                std::string reqID, RawJson params) {
  // The by-value parameters live in the coroutine frame, so these references stay valid across the
  // co_await below.
  std::function<FileDownloadReply()> read = [&reqID, &params] {
    return fileDownloadReply(reqID, params);
  };
  const FileDownloadReply reply = co_await files.run(std::move(read));
  const Status sent = co_await sendWS(cloud, reply.message);
  if (!sent && reply.ok) log::warn("file.download send failed", {{"err", sent.error().text()}});
}

}  // namespace orvane
