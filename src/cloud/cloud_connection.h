// One WebSocket connection to the cloud host, plain or TLS: written one message at a time in
// the order asked, kept alive by pings, read with a deadline that only inbound data messages
// renew, and closed without a close frame unless it ends cleanly. What to write next and the
// room senders wait for are decided by its WriteQueue, what is due when by its
// ConnectionClock; this object only does the I/O.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/cloud_url.h"
#include "cloud/connection_clock.h"
#include "cloud/outbound_message.h"
#include "cloud/write_queue.h"
#include "common/async/boot_timer.h"
#include "common/async/one_time_signal.h"
#include "common/async/turnstile.h"
#include "common/async/unique_function.h"
#include "common/async/wakeup.h"
#include "common/error.h"
#include "net/dial_progress.h"

namespace orvane {

// What one connection is held to, handed to it by whoever dialled it.
struct ConnectionLimits {
  size_t queueBytes;    // queued toward the cloud host, above which senders wait for room
  size_t messageBytes;  // the largest inbound message taken
  ConnectionClock::Timings clock;
};

class CloudConnection : public std::enable_shared_from_this<CloudConnection> {
 public:
  virtual ~CloudConnection() = default;

  // Writes one text message after every message queued before it; completes with the
  // write's outcome, or with closed when the connection closes first. Any completion token:
  // awaited by default, or a callback, which holds nothing but itself while the message waits.
  using Written = UniqueFunction<void(Status)>;
  template <class Token = boost::asio::use_awaitable_t<>>
  auto send(OutboundMessage message, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(Status)>(
        [this](auto handler, OutboundMessage message) {
          startSend(std::move(message), Written(std::move(handler)));
        },
        token, std::move(message));
  }
  void startSend(OutboundMessage message, Written written);

  // Queues one text message after every message queued before it and completes as soon as
  // it is queued, without waiting for the write itself. Fails with closed when the
  // connection closes before there is room; the message is then not queued.
  boost::asio::awaitable<Status> queue(OutboundMessage message);

  // Queues a small message whose outcome nobody waits for (a greeting, a pong), room or
  // not: only the peer's own messages call for them, and those stop being read while the
  // queue is full.
  void post(std::string text);

  // Completes once the queue is within its limit, or with closed once the connection is
  // closed. The read loop waits here so that a peer that asks for more than it reads gets no
  // further answers queued for it. Senders waiting here get room in the order they came.
  boost::asio::awaitable<Status> roomToSend();
  bool full() const { return !writes_.hasRoom(); }
  // Room for a sender that has just come: none while others wait for it.
  bool roomForNewcomer() const { return !full() && roomWaiters_ == 0; }

  // Once the handshake is done: the limits apply, and the connection starts keeping its time
  // (pings, the read deadline, the write limit). Fails when its timer cannot be made.
  Status start(const ConnectionLimits& limits);

  // The WebSocket upgrade, on a road already open (and secured).
  virtual boost::asio::awaitable<Status> upgrade(const CloudUrl& url) = 0;

  // The next inbound data message, text or binary. Fails once the connection is closed.
  virtual boost::asio::awaitable<Result<std::string>> read() = 0;
  // The code of the close frame the peer sent; 0 while none came.
  virtual int peerCloseCode() const = 0;
  // The address the connection's first hop was connected to (the proxy's, through one).
  virtual std::string peerAddress() const = 0;
  // Bytes queued toward the cloud host, not yet written.
  size_t queuedBytes() const { return writes_.queuedBytes(); }

  // Called for every inbound data message: renews the read deadline.
  void noteRead() {
    if (clock_) clock_->messageRead(BootClock::now());
  }

  // Closes the network connection; pending reads and writes fail. The first reason stays:
  // reads fail with it, senders with "ws connection closed" caused by it.
  void close(Error why);

  // For a clean stop: lets the queued writes go out, ends the connection with a close
  // frame, and closes it, all within `limit`.
  boost::asio::awaitable<void> shutdown(std::chrono::steady_clock::duration limit);
  bool closed() const { return closed_; }

  // Keeps `resource` alive as long as the connection (the TLS context, for one).
  void keepAlive(std::shared_ptr<void> resource) { resources_.push_back(std::move(resource)); }
  // Why the connection closed; only once closed().
  const Error& closeCause() const { return *closeCause_; }

 protected:
  explicit CloudConnection(boost::asio::any_io_executor executor);

  virtual boost::asio::awaitable<boost::system::error_code> writeText(std::string_view text) = 0;
  // One frame of a text message written in pieces: the first opens it, the last ends it.
  virtual boost::asio::awaitable<boost::system::error_code> writeFrame(std::string_view bytes,
                                                                       bool first, bool last) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> writeCloseFrame() = 0;
  virtual void closeSocket() = 0;
  // The largest inbound message to take.
  virtual void limitInbound(size_t messageBytes) = 0;
  // While held, written messages are kept back and leave with the next write made without
  // holding: a burst of small messages goes out in one system call and a few packets
  // instead of one each, which saves this process and the peer a wake-up per message.
  virtual void holdPackets(bool hold) = 0;

  boost::asio::any_io_executor executor_;

 private:
  // What a sender hears of its write by; empty for messages nobody waits on.
  using Waiter = Written;

  void push(OutboundMessage message, Waiter waiter);
  void tell(Waiter waiter, Status outcome);
  static boost::asio::awaitable<void> sendWhenRoom(std::shared_ptr<CloudConnection> self,
                                                   OutboundMessage message, Written written);
  // One write of the front message, under the write limit; or its pieces, one frame each.
  boost::asio::awaitable<boost::system::error_code> timedWrite(std::string_view bytes, bool whole,
                                                               bool first, bool last);
  boost::asio::awaitable<boost::system::error_code> writeInPieces(const std::string& first,
                                                                  MessagePieces& rest);
  void wakeWriter();
  void setHolding(bool hold);
  Error closedError() const;
  // The writer does what the queue decides, the watch what the clock decides. Each holds the
  // connection for as long as it runs.
  static boost::asio::awaitable<void> writeUntilClosed(std::shared_ptr<CloudConnection> self);
  static boost::asio::awaitable<void> keepTime(std::shared_ptr<CloudConnection> self);
  void sendPing();
  // Moves the watch's wake-up earlier when what just happened made something due sooner.
  void watchSooner();

  std::vector<std::shared_ptr<void>> resources_;
  WriteQueue<Waiter> writes_;
  // The writer task stays once started and sleeps on this while nothing is queued: starting a
  // task for every burst cost more than the burst's writes.
  bool writerStarted_ = false;
  Wakeup writesQueued_;
  bool holding_ = false;
  // Senders waiting for room stand in line; the first of them sleeps until the writer frees
  // room.
  Turnstile roomLine_;
  size_t roomWaiters_ = 0;  // senders in roomLine_, or asleep at its front
  Wakeup room_;
  // Raised once the close frame of a clean end is out, or the connection is closed.
  OneTimeSignal finished_;

  // Only once started; the link check's connection keeps no time.
  std::optional<ConnectionClock> clock_;
  std::optional<BootTimer> timer_;
  ConnectionClock::TimePoint timerSetFor_{};

  bool closed_ = false;
  std::optional<Error> closeCause_;
};

}  // namespace orvane
