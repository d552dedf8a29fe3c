#include "routing/file_download.h"

#include <functional>

#include "common/logger.h"

namespace orvane {
namespace {

struct WireReply {
  WireMessage message;
  bool ok = false;
};

}  // namespace

boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params) {
  const Turnstile::Turn turn = co_await downloads.enter();
  // The file is read only once its reply has room to wait in. A connection closed meanwhile
  // fails the send below.
  (void)co_await cloud.roomToSend();
  // The wire text is made on the worker and the decoded reply dropped there: only one copy of
  // the file's base64 waits in the send queue.
  std::function<WireReply()> read = [&reqID, &params] {
    const FileDownloadReply reply = fileDownloadReply(reqID, params);
    return WireReply{WireMessage(reply.message), reply.ok};
  };
  WireReply reply = co_await files.run(std::move(read));
  const Status sent = co_await cloud.send(std::move(reply.message));
  if (!sent && reply.ok) log::warn("file.download send failed", {{"err", sent.error().text()}});
}

}  // namespace orvane
