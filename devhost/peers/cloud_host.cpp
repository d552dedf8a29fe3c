#include "devhost/peers/cloud_host.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace orvane::devhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing, so a lost connection is handled as an ordinary result.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kPreUpgradeLimit{10};

// Parses without exceptions: text that is not JSON, is not an object or has no string "kind" gives
// an empty string. Binary messages pass through here as well.
std::string kindOf(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return {};
  auto it = value.find("kind");
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The time is in whole seconds, for example {"kind":"pong","ts":1700000000}. This is a text
// message, distinct from the protocol's own pong frames.
std::string nowPong() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return R"({"kind":"pong","ts":)" + std::to_string(seconds) + "}";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// What the owner's thread asks of the open connection.
struct Outgoing {
  // The code field matters to close alone, and data is unused by close and drop.
  enum class Type { text, binary, ping, close, drop, raw } type;
  std::string data;
  uint16_t code = 1000;
};

// Hides the stream type, so that Impl can hold a plain or a TLS session through the same pointer.
struct SessionBase {
  virtual ~SessionBase() = default;
  // Both run on the server thread.
  virtual void enqueue(Outgoing op) = 0;
  virtual void resume() = 0;
};

struct CloudHost::Impl {
  // Guards the counters, the three lists, current and observer. The atomics below are read without
  // it, and admit is set before the server thread starts and not changed afterwards.
  mutable std::mutex mu;
  std::condition_variable changed;
  size_t tcpAccepts = 0;
  size_t tlsFailures = 0;
  size_t pongFrames = 0;
  std::vector<Handshake> handshakes;
  std::vector<Connection> connections;
  std::vector<Message> messages;
  std::shared_ptr<SessionBase> current;  // the open connection, if any
  std::function<bool(const CloudHost::Handshake&)> admit;
  std::function<void(const CloudHost::Message&)> observer;

  std::atomic<Upgrade> upgrade{Upgrade::accept};
  std::atomic<bool> autoPong{false};
  std::atomic<bool> paused{false};

  std::unique_ptr<ssl::context> tls;  // server side, TLS mode only
  asio::io_context io{1};             // last: its handlers go before everything above

  // Changes shared state under the lock and then wakes the waiters. f must not call anything that
  // locks mu again, since the mutex is not recursive.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    changed.notify_all();
  }
};

template <class Stream>
struct CloudSession final : SessionBase, std::enable_shared_from_this<CloudSession<Stream>> {
  template <class... Args>
  CloudSession(CloudHost::Impl& impl, Args&&... args)
      : impl(impl), ws(std::forward<Args>(args)...), resumeTimer(impl.io) {}

  CloudHost::Impl& impl;
  websocket::stream<Stream> ws;
  asio::steady_timer resumeTimer;
  std::deque<Outgoing> ops;
  // True while a drain coroutine exists. Together with ops, ended and number it is used on the
  // server thread, so it needs no lock.
  bool draining = false;
  bool ended = false;
  size_t number = 0;

  void enqueue(Outgoing op) override {
    if (ended) return;
    ops.push_back(std::move(op));
    if (draining) return;
    // Set before the coroutine starts, so that a second enqueue only adds to the queue. Two drains
    // at once would overlap writes on one stream, which Beast does not allow.
    draining = true;
    asio::co_spawn(
        impl.io, [self = this->shared_from_this()] { return self->drain(); }, asio::detached);
  }

  // Cancelling ends the wait in readLoop, which then looks at paused again. With no wait pending
  // this does nothing.
  void resume() override { resumeTimer.cancel(); }

  void dropSocket() {
    auto& socket = beast::get_lowest_layer(ws);
    boost::system::error_code ignored;
    // Zero linger makes close send a reset and discard unsent data, so the peer sees an abrupt
    // loss and not an orderly end.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  // One outbound operation at a time, in the order asked.
  asio::awaitable<void> drain() {
    while (!ops.empty()) {
      // Moved into a local because the buffers below point into op.data, which must stay alive
      // until the awaited write completes.
      Outgoing op = std::move(ops.front());
      ops.pop_front();
      // The session can end while a write is awaited; what was queued behind it is then discarded.
      if (ended) continue;
      if (op.type == Outgoing::Type::text || op.type == Outgoing::Type::binary) {
        // The text or binary mark is a setting of the stream, so it has to be set again before
        // each message.
        ws.text(op.type == Outgoing::Type::text);
        auto [ec, n] = co_await ws.async_write(asio::buffer(op.data), asTuple);
        (void)ec;
        (void)n;
      } else if (op.type == Outgoing::Type::ping) {
        websocket::ping_data payload;
        // A ping payload has a fixed capacity of 125 bytes by the protocol; longer data is cut to
        // fit.
        payload.assign(op.data.data(), std::min<size_t>(op.data.size(), payload.max_size()));
        auto [ec] = co_await ws.async_ping(payload, asTuple);
        (void)ec;
      } else if (op.type == Outgoing::Type::raw) {
        // Writes beneath the WebSocket layer, so the bytes go out with no frame header. On a TLS
        // connection they are still encrypted.
        auto [ec, n] = co_await asio::async_write(ws.next_layer(), asio::buffer(op.data), asTuple);
        (void)ec;
        (void)n;
      } else if (op.type == Outgoing::Type::close) {
        auto [ec] = co_await ws.async_close(websocket::close_reason(op.code), asTuple);
        (void)ec;
      } else {
        dropSocket();
      }
    }
    draining = false;
  }

  asio::awaitable<void> readLoop() {
    beast::flat_buffer buffer;
    std::string reason;
    uint16_t closeCode = 0;
    while (true) {
      // Checked only between reads: a read already waiting when the pause is asked still delivers
      // its message. The expiry is set to the far end of time, so the wait ends by resume's
      // cancel. An end of the connection is likewise noticed only once reading goes on.
      while (impl.paused.load() && !ended) {
        resumeTimer.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await resumeTimer.async_wait(asTuple);
        (void)ec;
      }
      auto [ec, n] = co_await ws.async_read(buffer, asTuple);
      if (ec) {
        reason = ec.message();
        // The peer's code exists only after a close handshake; after a reset or any other failure
        // closeCode stays 0.
        if (ec == beast::websocket::error::closed) closeCode = ws.reason().code;
        break;
      }
      CloudHost::Message message;
      message.connection = number;
      message.binary = ws.got_binary();
      message.text = beast::buffers_to_string(buffer.data());
      message.at = CloudHost::Clock::now();
      message.kindText = kindOf(message.text);
      buffer.consume(n);
      const bool isPing = message.kind() == "ping";
      std::function<void(const CloudHost::Message&)> observer;
      impl.update([&] {
        impl.messages.push_back(message);
        // Copied under the lock and called after it is released, so the observer may itself call
        // methods that lock mu. It runs on the server thread, and reading waits until it returns.
        observer = impl.observer;
      });
      // Already on the server thread, so the reply can go straight to the queue without a post.
      if (isPing && impl.autoPong.load()) enqueue(Outgoing{Outgoing::Type::text, nowPong()});
      if (observer) observer(message);
    }
    // Set first, so that enqueue refuses new operations and a drain still in progress stops before
    // its next one.
    ended = true;
    ops.clear();
    dropSocket();
    impl.update([&] {
      // number counts from 1: the first connection has number 1 and record 0. Records are never
      // removed, so the index stays valid.
      auto& record = impl.connections[number - 1];
      record.ended = CloudHost::Clock::now();
      record.endReason = reason;
      record.closeCode = closeCode;
      // Dropping this reference does not destroy the session, because the serve coroutine awaiting
      // this loop holds another.
      if (impl.current.get() == this) impl.current.reset();
    });
  }
};

namespace {

// Asio's own socket and TLS stream: Beast's wrappers would add their timers and another layer
// of templates to every operation, and this file is among the slowest to compile.
using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

template <class Stream>
std::shared_ptr<CloudSession<Stream>> makeSession(CloudHost::Impl& impl, tcp::socket socket) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return std::make_shared<CloudSession<Stream>>(impl, std::move(socket), *impl.tls);
  } else {
    return std::make_shared<CloudSession<Stream>>(impl, std::move(socket));
  }
}

// Copies the target and the fields into strings, so the record outlives the request. Repeated
// fields are kept in their order.
CloudHost::Handshake handshakeOf(const http::request<http::string_body>& request) {
  CloudHost::Handshake handshake;
  handshake.target = std::string(request.target());
  for (const auto& field : request) {
    handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return handshake;
}

template <class Stream>
asio::awaitable<void> serve(CloudHost::Impl& impl, tcp::socket socket) {
  auto session = makeSession<Stream>(impl, std::move(socket));
  auto& lowest = beast::get_lowest_layer(session->ws);
  // A client that does not finish its upgrade in time is dropped.
  asio::steady_timer preUpgrade(impl.io);
  // Covers the TLS handshake and the reading of the request. Without it a silent client would hold
  // up the accept loop, which waits for serve to return. Closing the socket makes the pending
  // operation fail, and the coroutine leaves by its error path.
  preUpgrade.expires_after(kPreUpgradeLimit);
  preUpgrade.async_wait([session](boost::system::error_code ec) {
    if (!ec) session->dropSocket();
  });

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto [ec] =
        co_await session->ws.next_layer().async_handshake(ssl::stream_base::server, asTuple);
    if (ec) {
      impl.update([&] { ++impl.tlsFailures; });
      co_return;
    }
  }

  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [readError, readSize] =
      co_await http::async_read(session->ws.next_layer(), buffer, request, asTuple);
  (void)readSize;
  if (readError) co_return;
  const CloudHost::Handshake handshake = handshakeOf(request);
  // Recorded before the decision below, so refused and ignored requests count as handshakes too.
  impl.update([&] { impl.handshakes.push_back(handshake); });

  CloudHost::Upgrade mode = impl.upgrade.load();
  // admit is asked only when the mode is accept, and can only turn that into a refusal. It runs on
  // the server thread without the lock held.
  if (mode == CloudHost::Upgrade::accept && impl.admit && !impl.admit(handshake)) {
    mode = CloudHost::Upgrade::refuse;
  }
  if (mode == CloudHost::Upgrade::refuse) {
    http::response<http::string_body> response{http::status::forbidden, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = "forbidden\n";
    response.keep_alive(false);
    response.prepare_payload();
    auto [writeError, written] =
        co_await http::async_write(session->ws.next_layer(), response, asTuple);
    (void)writeError;
    (void)written;
    // An orderly close, as a server ends an answered request: a reset can overtake the
    // answer, and the client would see "connection reset" instead of the status.
    boost::system::error_code ignored;
    lowest.close(ignored);
    co_return;
  }
  if (mode == CloudHost::Upgrade::ignore) {
    // The time limit is lifted so that the client's own timeout decides. Whatever it sends is read
    // and thrown away, with no answer, until it closes.
    preUpgrade.cancel();
    char sink[512];
    while (true) {
      auto [ec, n] = co_await lowest.async_read_some(asio::buffer(sink), asTuple);
      (void)n;
      if (ec) break;
    }
    co_return;
  }

  preUpgrade.cancel();
  // Zero removes Beast's limit on message size, which would otherwise fail the read of a large
  // message.
  session->ws.read_message_max(0);
  // Beast calls this from within a read, so pong frames are not counted while reading is paused.
  session->ws.control_callback([&impl](websocket::frame_type kind, std::string_view) {
    if (kind == websocket::frame_type::pong) impl.update([&] { ++impl.pongFrames; });
  });
  // The request was already read above, so it is passed in; the stream would otherwise wait for a
  // second one.
  auto [acceptError] = co_await session->ws.async_accept(request, asTuple);
  if (acceptError) co_return;

  impl.update([&] {
    // The record, the number and current change under one lock, so a waiter that sees the new
    // connection can send on it at once.
    impl.connections.push_back(CloudHost::Connection{CloudHost::Clock::now(), {}, {}});
    session->number = impl.connections.size();
    impl.current = session;
  });
  co_await session->readLoop();
}

asio::awaitable<void> acceptLoop(CloudHost::Impl& impl, tcp::acceptor acceptor) {
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asTuple);
    if (ec) co_return;
    impl.update([&] { ++impl.tcpAccepts; });
    if (impl.tls) {
      // Awaited, not spawned: a further client stays in the listen backlog, uncounted, until this
      // connection is over.
      co_await serve<TlsStream>(impl, std::move(socket));
    } else {
      co_await serve<PlainStream>(impl, std::move(socket));
    }
  }
}

}  // namespace

// ---- Handshake / Message ----

std::optional<std::string> CloudHost::Handshake::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // HTTP field names ignore case, so "Authorization" finds "authorization". The first match wins
    // when a field is repeated.
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

nlohmann::json CloudHost::Message::json() const {
  // Text that is not JSON gives a discarded value and no exception; callers can test
  // is_discarded().
  return nlohmann::json::parse(text, nullptr, false);
}

CloudHost::MessageFilter CloudHost::kindIs(std::string kind) {
  return [kind = std::move(kind)](const Message& m) { return m.kind() == kind; };
}

// ---- life ----

CloudHost::CloudHost(Options options) : tls_(options.tls), impl_(std::make_unique<Impl>()) {
  impl_->upgrade = options.upgrade;
  impl_->autoPong = options.autoPong;
  impl_->paused = options.readPaused;
  impl_->admit = std::move(options.admit);
  if (tls_) {
    authority_ = std::make_unique<ThrowawayAuthority>(options.authority);
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(authority_->certFile());
    impl_->tls->use_private_key_file(authority_->keyFile(), ssl::context::pem);
  }

  tcp::acceptor acceptor(impl_->io,
                         tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port));
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, acceptLoop(*impl_, std::move(acceptor)), asio::detached);
  thread_ = std::thread([impl = impl_.get()] { impl->io.run(); });
}

CloudHost::~CloudHost() {
  // The thread must be joined before anything it uses is destroyed; after the join, current can be
  // reset without the lock.
  impl_->io.stop();
  if (thread_.joinable()) thread_.join();
  impl_->current.reset();  // before the io_context that its socket belongs to
  impl_.reset();
}

std::string CloudHost::url(std::string_view target) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

// ---- behaviour ----

void CloudHost::setUpgrade(Upgrade upgrade) {
  impl_->upgrade = upgrade;
}
void CloudHost::setAutoPong(bool on) {
  impl_->autoPong = on;
}
void CloudHost::pauseReading() {
  impl_->paused = true;
}

void CloudHost::resumeReading() {
  // Cleared before the post, so the read loop finds it false when resume wakes it; in the other
  // order it could go back to waiting.
  impl_->paused = false;
  std::shared_ptr<SessionBase> session;
  {
    std::lock_guard lock(impl_->mu);
    session = impl_->current;
  }
  if (session) asio::post(impl_->io, [session = std::move(session)] { session->resume(); });
}

// ---- actions ----

namespace {

bool enqueueOn(CloudHost::Impl& impl, Outgoing op) {
  std::shared_ptr<SessionBase> session;
  {
    std::lock_guard lock(impl.mu);
    session = impl.current;
  }
  // False means that no connection is open. True means only that the operation was handed over: a
  // session that ends before the post runs discards it.
  if (!session) return false;
  asio::post(impl.io, [session = std::move(session), op = std::move(op)]() mutable {
    session->enqueue(std::move(op));
  });
  return true;
}

}  // namespace

bool CloudHost::sendText(std::string text) {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::text, std::move(text)});
}

bool CloudHost::sendBinary(std::string bytes) {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::binary, std::move(bytes)});
}

bool CloudHost::sendJson(const nlohmann::json& value) {
  return sendText(value.dump());
}

bool CloudHost::sendPing(std::string payload) {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::ping, std::move(payload)});
}

bool CloudHost::close(uint16_t code) {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::close, {}, code});
}

bool CloudHost::drop() {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::drop, {}});
}

bool CloudHost::sendRawBytes(std::string bytes) {
  return enqueueOn(*impl_, Outgoing{Outgoing::Type::raw, std::move(bytes)});
}

// ---- observations ----

size_t CloudHost::tcpAccepts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tcpAccepts;
}

size_t CloudHost::tlsFailures() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tlsFailures;
}

std::vector<CloudHost::Handshake> CloudHost::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

std::vector<CloudHost::Connection> CloudHost::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t CloudHost::connectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

size_t CloudHost::endedCount() const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& c : impl_->connections) n += c.ended ? 1 : 0;
  return n;
}

bool CloudHost::connected() const {
  std::lock_guard lock(impl_->mu);
  return impl_->current != nullptr;
}

std::vector<CloudHost::Message> CloudHost::messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages;
}

size_t CloudHost::messageCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages.size();
}

size_t CloudHost::pongFrames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pongFrames;
}

std::optional<CloudHost::Message> CloudHost::findMessage(const MessageFilter& filter,
                                                         size_t from) const {
  std::lock_guard lock(impl_->mu);
  for (size_t i = from; i < impl_->messages.size(); ++i) {
    // The filter runs with the lock held, so it must not call methods of this object that lock,
    // such as messageCount().
    if (filter(impl_->messages[i])) return impl_->messages[i];
  }
  return std::nullopt;
}

std::vector<CloudHost::Message> CloudHost::messagesWhere(const MessageFilter& filter) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Message> out;
  for (const auto& m : impl_->messages) {
    if (filter(m)) out.push_back(m);
  }
  return out;
}

// ---- waits ----

void CloudHost::setPump(std::function<void()> pump) {
  pump_ = std::move(pump);
}

void CloudHost::setObserver(std::function<void(const Message&)> observer) {
  impl_->update([&] { impl_->observer = std::move(observer); });
}

bool CloudHost::waitFor(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Called without the lock, because conditions take it themselves. It is tested before the
    // deadline, so a zero timeout still gets one check.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    if (pump_) {
      // The pump runs on the caller's thread in place of the wait, so it sets the pace of this
      // loop, and one that blocks can overrun the timeout.
      pump_();
    } else {
      std::unique_lock lock(impl_->mu);
      // A change between the check and this wait would go unnoticed, so the wait is capped at 10
      // ms before the condition is tried again.
      impl_->changed.wait_for(lock, Millis(10));
    }
  }
}

bool CloudHost::waitUntil(const std::function<bool()>& condition, Millis timeout) {
  return waitFor(condition, timeout);
}

bool CloudHost::waitForConnection(size_t n, Millis timeout) {
  // n is a total since the start, ended connections included: to await a reconnection after the
  // first, pass 2.
  return waitFor([&] { return connectionCount() >= n; }, timeout);
}

bool CloudHost::waitForEnded(size_t n, Millis timeout) {
  return waitFor([&] { return endedCount() >= n; }, timeout);
}

bool CloudHost::waitForTcpAccepts(size_t n, Millis timeout) {
  return waitFor([&] { return tcpAccepts() >= n; }, timeout);
}

bool CloudHost::waitForHandshakes(size_t n, Millis timeout) {
  return waitFor([&] { return handshakes().size() >= n; }, timeout);
}

// from is an index into the recorded messages. Taking messageCount() before an action and passing
// it here leaves out earlier matches. A timeout gives nullopt.
std::optional<CloudHost::Message> CloudHost::waitForMessage(const MessageFilter& filter,
                                                            Millis timeout, size_t from) {
  std::optional<Message> found;
  waitFor(
      [&] {
        found = findMessage(filter, from);
        return found.has_value();
      },
      timeout);
  return found;
}

}  // namespace orvane::devhost
