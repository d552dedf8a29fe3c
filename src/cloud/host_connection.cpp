/*
 * Dials a WebSocket over plain TCP or TLS, then serves it through a write queue, a reader and two
 * stall timers. The base class keeps the queue, deadlines and closed state, while the template
 * supplies the socket operations for either transport. Messages enter by write, queue or post, and
 * a single draining coroutine sends them in order. Timeouts, an abandoned dial and shutdown all
 * end in close(), which records the reason and wakes the waiters. No lock guards this state, so
 * whatever touches it must run on the executor, one piece at a time.
 */
#include "cloud/host_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud/coalescing_stream.h"
#include "common/version.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Turns a failed operation into an error code in the result instead of an exception, which the
// checks after the waits below rely on.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);
const std::string kUserAgent = "orvane-cloud-connector/" + std::string(kVersion);

template <class NextLayer>
class WsConnection final : public HostConnection {
 public:
  // The first executor goes to the base class for its timers; the remaining arguments build the
  // stream, so a dial passes the executor twice.
  template <class... Args>
  explicit WsConnection(asio::any_io_executor executor, Args&&... args)
      : HostConnection(executor), ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& ws() { return ws_; }

  asio::awaitable<Result<std::string>> read() override {
    if (closed()) co_return Error(closeReason());
    auto [ec, size] = co_await ws_.async_read(buffer_, asTuple);
    if (closed()) co_return Error(closeReason());  // our own close ended the read
    if (ec) co_return Error(ec.message());
    std::string text = beast::buffers_to_string(buffer_.data());
    // Empties the buffer, because the next read appends to it and would otherwise return this
    // message joined to the following one.
    buffer_.consume(size);
    co_return text;
  }

 protected:
  // `text` must stay alive until the write completes; drainWrites ensures this by removing the
  // message from the queue only afterwards.
  asio::awaitable<boost::system::error_code> writeText(const std::string& text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), asTuple);
    co_return ec;
  }

  asio::awaitable<boost::system::error_code> writeCloseFrame() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, asTuple);
    co_return ec;
  }

  // Closes the TCP socket beneath all layers, without a close frame or TLS goodbye, so pending
  // operations fail at once, even halfway through a dial.
  void closeSocket() override { beast::get_lowest_layer(ws_).close(); }

  void holdPackets(bool hold) override { ws_.next_layer().hold(hold); }

 private:
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
};

using PlainConnection = WsConnection<CoalescingStream<beast::tcp_stream>>;
using TlsConnection = WsConnection<CoalescingStream<beast::ssl_stream<beast::tcp_stream>>>;

// Gives up a dial at its deadline or when `abort` is raised, by closing what is in flight.
struct DialWatch {
  explicit DialWatch(asio::any_io_executor executor) : timer(executor), resolver(executor) {}
  asio::steady_timer timer;
  tcp::resolver resolver;
  // Null until the stream has been built; before that, giving up can only cancel the resolver.
  std::shared_ptr<HostConnection> connection;
  // Tells the watcher that the dial has returned, so a timer cancelled by that return is not taken
  // for a timeout.
  bool finished = false;
  std::string giveUpReason;
};

// `abort` is held by reference and must outlive this detached coroutine. The watch is shared, so
// either side may finish first.
asio::awaitable<void> watchDial(std::shared_ptr<DialWatch> watch, OneTimeSignal& abort) {
  using namespace asio::experimental::awaitable_operators;
  const auto first = co_await (abort.wait() || watch->timer.async_wait(asTuple));
  if (watch->finished) co_return;
  watch->giveUpReason = first.index() == 0 ? "dial aborted" : "dial timed out";
  watch->resolver.cancel();
  if (watch->connection) watch->connection->close(watch->giveUpReason);
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Connection>
void configureWebSocket(Connection& connection, const std::string& token) {
  auto& ws = connection.ws();
  // Beast's own handshake and idle timeouts and its keep-alive pings are off: the dial watch and
  // this class's deadlines do the timing.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
    request.set(http::field::user_agent, kUserAgent);
    request.set("X-Host-Token", token);
  }));
  ws.read_message_max(0);  // no limit on inbound messages
}

template <class Connection>
asio::awaitable<Status> upgrade(Connection& connection, const HostUrl& url) {
  websocket::response_type response;
  auto [ec] =
      co_await connection.ws().async_handshake(response, url.hostHeader, url.target, asTuple);
  if (!ec) co_return Status{};
  // A peer that answers with, say, status 401 yields "upgrade declined with HTTP 401", which tells
  // more than the library's general message.
  if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
    co_return Error("websocket handshake: upgrade declined with HTTP " +
                    std::to_string(response.result_int()));
  }
  co_return Error("websocket handshake: " + ec.message());
}

asio::awaitable<Status> tlsHandshake(TlsConnection& connection, const HostUrl& url) {
  auto& tls = connection.ws().next_layer().next_layer();
  // The server name extension carries DNS names only, so it is left out for a host such as
  // 127.0.0.1. The certificate is still checked against the host below.
  if (!isIpLiteral(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
    co_return Error("tls handshake: cannot set server name");
  }
  tls.set_verify_callback(ssl::host_name_verification(url.host));
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asTuple);
  if (ec) co_return Error("tls handshake: " + ec.message());
  co_return Status{};
}

std::shared_ptr<ssl::context> verifyingTlsContext() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
  // Makes a failed certificate check end the handshake; the host name callback set in tlsHandshake
  // depends on this mode.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

}  // namespace

// `room_` never expires by itself: it serves as a wake-up, and cancelling it releases the
// coroutines waiting for queue space.
HostConnection::HostConnection(asio::any_io_executor executor)
    : executor_(executor),
      room_(executor, TimePoint::max()),
      readDeadline_(executor),
      writeDeadline_(executor) {}

void HostConnection::setLimits(size_t queueBytes, std::chrono::steady_clock::duration writeLimit) {
  queueLimit_ = queueBytes;
  writeLimit_ = writeLimit;
}

// Waits for this message's own outcome, which drainWrites delivers through `done`.
asio::awaitable<Status> HostConnection::write(std::string text) {
  if (closed_) co_return Error("ws connection closed");
  auto done = std::make_shared<OneShot<Status>>(executor_);
  enqueue(QueuedWrite{std::move(text), done});
  co_return co_await done->take();
}

// Success means the message was taken into the queue, not that it was sent. It is added before the
// wait, so the wait slows the caller down rather than holding the message back.
asio::awaitable<Status> HostConnection::queue(std::string text) {
  if (closed_) co_return Error("ws connection closed");
  enqueue(QueuedWrite{std::move(text), nullptr});
  // Keep this connection alive while waiting: it may be replaced meanwhile.
  auto self = shared_from_this();
  while (full() && !closed_) co_await room_.async_wait(asTuple);
  co_return Status{};
}

// Neither waits for room nor reports failure; on a closed connection the message is dropped.
void HostConnection::post(std::string text) {
  if (!closed_) enqueue(QueuedWrite{std::move(text), nullptr});
}

void HostConnection::enqueue(QueuedWrite write) {
  queuedBytes_ += write.text.size();
  writes_.push_back(std::move(write));
  if (draining_) return;
  // The flag is set before the coroutine starts, so a second message arriving first does not start
  // another drain. The WebSocket allows just one write at a time.
  draining_ = true;
  asio::co_spawn(
      executor_, [self = shared_from_this()] { return self->drainWrites(); }, asio::detached);
}

// One write at a time, in queue order; once closed, whatever is left fails at once.
asio::awaitable<void> HostConnection::drainWrites() {
  if (!writeWatched_) {
    writeWatched_ = true;
    asio::co_spawn(
        executor_, [self = shared_from_this()] { return self->watchWrites(); }, asio::detached);
  }
  while (!writes_.empty()) {
    Status status;
    if (closed_) {
      status = Error("ws connection closed: " + closeReason_);
    } else {
      // The last message in the queue is written without holding, which sends it together
      // with everything held before it.
      setHolding(writes_.size() > 1);
      writing_ = true;
      writeStarted_ = std::chrono::steady_clock::now();
      const auto ec = co_await writeText(writes_.front().text);
      writing_ = false;
      // The connection may have closed while the write was suspended; its reason then replaces the
      // bare error of the cancelled write.
      if (closed_) {
        status = Error("ws connection closed: " + closeReason_);
      } else if (ec) {
        status = Error(ec.message());
      }
    }
    // Taken before the bytes are subtracted, so waiters are woken only when the queue passes from
    // full to not full.
    const bool wasFull = full();
    queuedBytes_ -= writes_.front().text.size();
    // Null for messages from queue and post. A held message counts as written once the layer
    // beneath has taken it in, possibly before its bytes leave.
    if (writes_.front().done) writes_.front().done->offer(status);
    writes_.pop_front();
    if (wasFull && !full()) room_.cancel();
  }
  if (holding_) setHolding(false);
  draining_ = false;
}

void HostConnection::setHolding(bool hold) {
  holding_ = hold;
  if (!closed_) holdPackets(hold);
}

// One timer serves all writes instead of being reset for each. With a limit of 10 s, a timer
// firing at 10 s finds a write begun at 7 s and moves to 17 s; if that write is still running
// then, the connection closes.
asio::awaitable<void> HostConnection::watchWrites() {
  writeDeadline_.expires_after(writeLimit_);
  while (!closed_) {
    co_await writeDeadline_.async_wait(asTuple);
    if (closed_) break;
    const auto now = std::chrono::steady_clock::now();
    if (writing_ && now - writeStarted_ >= writeLimit_) {
      close("ws write timed out");
      break;
    }
    writeDeadline_.expires_at((writing_ ? writeStarted_ : now) + writeLimit_);
  }
}

// Only the first call's `limit` counts, as it starts the single watcher; later calls just note a
// read.
void HostConnection::renewReadDeadline(std::chrono::steady_clock::duration limit) {
  if (closed_) return;
  noteRead();
  if (deadlineWatched_) return;
  deadlineWatched_ = true;
  asio::co_spawn(
      executor_, [self = shared_from_this(), limit] { return self->watchReadDeadline(limit); },
      asio::detached);
}

asio::awaitable<void> HostConnection::watchReadDeadline(std::chrono::steady_clock::duration limit) {
  while (!closed_) {
    readDeadline_.expires_at(lastRead_ + limit);
    co_await readDeadline_.async_wait(asTuple);
    if (closed_) break;
    // The age is measured anew after each wake-up. With a limit of 60 s and a last read at 50 s,
    // waking at 60 s finds an age of 10 s, and the timer moves to 110 s.
    if (std::chrono::steady_clock::now() - lastRead_ >= limit) {
      close("read deadline exceeded");
      break;
    }
  }
}

// Draining and the close handshake share one limit: if draining takes 300 ms of 1 s, 700 ms remain
// for the handshake. When the queue has not drained in time the close frame is skipped, since a
// write may still be running.
asio::awaitable<void> HostConnection::shutdown(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(executor_);
  // A stop is rare: looking every few milliseconds is simpler than another wake-up path.
  while (draining_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asTuple);
  }
  if (!closed_ && !draining_) {
    timer.expires_at(deadline);
    co_await (writeCloseFrame() || timer.async_wait(asTuple));
  }
  close("shutting down");
}

// The first reason wins and later calls do nothing. Flag and reason are set before the socket
// closes, because the coroutines this wakes read both.
void HostConnection::close(std::string reason) {
  if (closed_) return;
  closed_ = true;
  closeReason_ = std::move(reason);
  closeSocket();
  readDeadline_.cancel();
  writeDeadline_.cancel();
  room_.cancel();
}

asio::awaitable<Result<std::shared_ptr<HostConnection>>> dialHostConnection(
    asio::any_io_executor executor, const HostUrl& url, const std::string& token,
    std::chrono::steady_clock::duration limit, OneTimeSignal& abort) {
  auto watch = std::make_shared<DialWatch>(executor);
  watch->timer.expires_after(limit);
  asio::co_spawn(executor, watchDial(watch, abort), asio::detached);
  // Runs on every return path below, so the watcher ends with the dial whether it succeeded or
  // failed.
  struct Finish {
    DialWatch& watch;
    ~Finish() {
      watch.finished = true;
      watch.timer.cancel();
    }
  } finish{*watch};

  // A step cut short by the watcher fails with a plain cancellation error; the recorded reason,
  // such as "dial timed out", is reported instead.
  const auto gaveUp = [&](Error error) -> Error {
    if (!watch->giveUpReason.empty()) return Error(watch->giveUpReason);
    return error;
  };

  auto [resolveError, endpoints] =
      co_await watch->resolver.async_resolve(url.host, url.port, asTuple);
  if (resolveError) co_return gaveUp(Error("resolve " + url.host + ": " + resolveError.message()));
  // The watcher may give up after the lookup has succeeded but before this resumes. There is no
  // connection for it to close yet, so the dial must stop here by itself.
  if (!watch->giveUpReason.empty()) co_return Error(watch->giveUpReason);

  std::shared_ptr<HostConnection> connection;
  tcp::socket* socket = nullptr;
  std::shared_ptr<ssl::context> tlsContext;
  if (url.secure) {
    tlsContext = verifyingTlsContext();
    auto tls = std::make_shared<TlsConnection>(executor, executor, *tlsContext);
    tls->keepAlive(tlsContext);
    configureWebSocket(*tls, token);
    socket = &beast::get_lowest_layer(tls->ws()).socket();
    connection = tls;
  } else {
    auto plain = std::make_shared<PlainConnection>(executor, executor);
    configureWebSocket(*plain, token);
    socket = &beast::get_lowest_layer(plain->ws()).socket();
    connection = plain;
  }
  // Handed over before connecting, so that the watcher can interrupt the remaining steps by
  // closing the socket.
  watch->connection = connection;

  auto [connectError, endpoint] = co_await asio::async_connect(*socket, endpoints, asTuple);
  if (connectError)
    co_return gaveUp(Error("connect " + url.hostHeader + ": " + connectError.message()));
  // Messages are small and each is meant to leave at once: without this, one sent right
  // after another waits for the peer's delayed acknowledgement (about 40 ms). Bursts are
  // still packed, by holding packets while the write queue drains.
  boost::system::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);

  Status upgraded;
  if (url.secure) {
    auto& tls = static_cast<TlsConnection&>(*connection);
    upgraded = co_await tlsHandshake(tls, url);
    // The upgrade request carries the token, so it is sent only after the TLS handshake has
    // verified the peer.
    if (upgraded) upgraded = co_await upgrade(tls, url);
  } else {
    upgraded = co_await upgrade(static_cast<PlainConnection&>(*connection), url);
  }
  if (!upgraded) co_return gaveUp(upgraded.error());
  // Catches a give-up that arrived just as the upgrade succeeded; otherwise the caller would
  // receive a connection already closed.
  if (!watch->giveUpReason.empty()) co_return Error(watch->giveUpReason);
  co_return connection;
}

}  // namespace orvane
