#include "stream/stream_outbox.h"

#include "common/logger.h"

namespace orvane {

void StreamOutbox::push(std::vector<StreamFrame> frames) {
  for (StreamFrame& frame : frames) frames_.push_back(std::move(frame));
}

boost::asio::awaitable<void> StreamOutbox::sendAll(CloudLink& cloud) {
  if (sending_) co_return;
  sending_ = true;
  struct Done {
    bool& sending;
    ~Done() { sending = false; }
  } done{sending_};

  while (!frames_.empty()) {
    StreamFrame frame = std::move(frames_.front());
    frames_.pop_front();
    // Queued without waiting for the write: the stdio loop sends final frames through here
    // and must not be held up by the cloud host's pace, only by a full queue.
    const Status sent = co_await cloud.queue(frame.message);
    if (!sent) {
      log::warn("failed to send brain.stream frame",
                {{"chain", frame.chainId}, {"err", sent.error().text()}});
    }
  }
}

}  // namespace orvane
