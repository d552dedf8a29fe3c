// The cloud host's WebSocket endpoint as the developer host and the tests play it: a server
// (plain or TLS) on 127.0.0.1 with an ephemeral port, running on its own thread and
// io_context, that records everything the connector sends and can send it anything,
// well-formed or not.
//
// Typical use:
//
//   CloudHost host;                                       // or CloudHost({.tls = true})
//   bridge.config.update(R"({"host_ws_url":")" + host.url() + R"(","host_token":"t"})");
//   ... start the connector ...
//   ASSERT_TRUE(host.waitForConnection(1));
//   EXPECT_EQ(host.handshakes()[0].header("X-Host-Token"), "t");
//   auto reg = host.waitForMessage(CloudHost::kindIs("register"));
//   ASSERT_TRUE(reg);
//   host.sendJson({{"kind", "ping"}});
//
// Connections are served one after another: a new TCP connection is accepted only after the
// previous one has ended, which is all a connector that keeps one connection needs. Every
// handshake and every inbound data message is recorded, in order, and can be read from any
// thread. The send/close/drop calls act on the connection that is open when they are made and
// are carried out in call order on the server's thread; they return false when no connection
// is open.
//
// Waiting: every wait*() is bounded by its timeout and returns false / nullopt when it runs
// out. A test that drives the connector's coroutines on its own io_context on the waiting
// thread installs a pump with setPump(): the waits then call it again and again (instead of
// sleeping) until their condition holds, so the connector keeps running while the test waits.
//
// TLS mode (Options::tls): a throw-away CA and a server certificate (for "localhost" and
// 127.0.0.1 unless Options::authority says otherwise) are made at construction with the
// OpenSSL API; caFile() is the CA certificate in PEM form in a private temporary directory
// (removed by the destructor), ready for SSL_CERT_FILE. url() then starts with "wss://".
//
// The destructor stops the server thread at once, whatever is open, and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devhost/peers/throwaway_authority.h"

namespace orvane::devhost {

class CloudHost {
 public:
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::milliseconds;
  static constexpr Millis kWait{5000};

  // What the server does with an opening handshake (the HTTP upgrade request).
  enum class Upgrade {
    accept,  // upgrade to WebSocket
    refuse,  // answer "403 Forbidden" and close
    ignore,  // read the request and never answer; the TCP connection stays open until the
             // client gives up (or the host is destroyed)
  };

  // One opening handshake as the server read it.
  struct Handshake {
    std::string target;                                        // path and query, e.g. "/ws?x=1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order

    // The first header named `name` (compared without case), nullopt when absent.
    std::optional<std::string> header(std::string_view name) const;
  };

  struct Options {
    bool tls = false;
    Upgrade upgrade = Upgrade::accept;
    // Answer every inbound message whose "kind" is "ping" with {"kind":"pong","ts":<now>}.
    bool autoPong = false;
    // Start every connection with reading paused (see pauseReading()).
    bool readPaused = false;
    // Decides on each opening handshake that `upgrade` would accept; a refused one is
    // answered "403 Forbidden" (a wrong "X-Host-Token", say). Empty = admit all.
    std::function<bool(const Handshake&)> admit{};
    // Where to listen; 0 = an ephemeral port.
    uint16_t port = 0;
    // The certificate presented in TLS mode.
    ThrowawayAuthority::Options authority = {};
  };

  // One inbound data message.
  struct Message {
    size_t connection = 0;  // which connection carried it: 1 for the first, 2 for the next...
    bool binary = false;
    std::string text;  // the message's bytes, unchanged (line feed included)
    Clock::time_point at;
    std::string kindText;  // the text member "kind", read once on receipt

    // The parsed text; a discarded value (is_discarded()) when it is not one JSON value.
    nlohmann::json json() const;
    // The text member "kind", "" when absent, not text or not an object.
    const std::string& kind() const { return kindText; }
  };
  // Filters run on the waiting thread under the host's lock: keep them cheap (kind() is).
  using MessageFilter = std::function<bool(const Message&)>;
  static MessageFilter kindIs(std::string kind);

  // One accepted WebSocket connection.
  struct Connection {
    Clock::time_point opened;
    std::optional<Clock::time_point> ended;
    std::string endReason;   // the server's read error, e.g. "end of stream"
    uint16_t closeCode = 0;  // the status of the connector's close frame; 0 when none came
  };

  CloudHost() : CloudHost(Options{}) {}
  explicit CloudHost(Options options);
  ~CloudHost();
  CloudHost(const CloudHost&) = delete;
  CloudHost& operator=(const CloudHost&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:<port><target>", or "wss://..." in TLS mode.
  std::string url(std::string_view target = "/ws") const;
  // The CA certificate (PEM) that signed the server's certificate; "" unless TLS mode.
  const std::string& caFile() const {
    static const std::string none;
    return authority_ ? authority_->caFile() : none;
  }
  // The server's certificate and its authority; nullptr unless TLS mode.
  const ThrowawayAuthority* authority() const { return authority_.get(); }

  // ---- behaviour, changeable at any time ----
  void setUpgrade(Upgrade upgrade);  // applies from the next handshake on
  void setAutoPong(bool on);
  // While paused the server issues no reads on the open connection (and on new ones, until
  // resumed): nothing is recorded, control frames are not answered, and the client's writes
  // back up once the socket buffers are full. A paused connection does not notice that the
  // client went away until it is resumed, so later connections wait until then.
  void pauseReading();
  void resumeReading();

  // ---- acting on the open connection; false when none is open ----
  bool sendText(std::string text);
  bool sendBinary(std::string bytes);
  bool sendJson(const nlohmann::json& value);  // compact text message, no line feed
  bool sendPing(std::string payload = {});     // a WebSocket ping control frame
  bool close(uint16_t code = 1000);            // a close frame; the connection ends when the
                                               // client answers it (or goes away)
  bool drop();                                 // resets the TCP connection, no close frame
  // Bytes written on the transport as they are, outside the WebSocket's framing: for frames
  // no WebSocket library would send, such as a header that announces 4 GiB.
  bool sendRawBytes(std::string bytes);

  // ---- observations (thread-safe snapshots) ----
  size_t tcpAccepts() const;  // TCP connections accepted, whatever became of them
  size_t tlsFailures() const;
  std::vector<Handshake> handshakes() const;  // every upgrade request read, in order
  std::vector<Connection> connections() const;
  size_t connectionCount() const;  // WebSocket connections accepted
  size_t endedCount() const;       // of which ended
  bool connected() const;          // one is open now
  std::vector<Message> messages() const;
  size_t messageCount() const;
  size_t pongFrames() const;  // pong control frames received
  // The first message at index >= `from` that passes `filter`, without waiting.
  std::optional<Message> findMessage(const MessageFilter& filter, size_t from = 0) const;
  std::vector<Message> messagesWhere(const MessageFilter& filter) const;

  // ---- bounded waits ----
  // connectionCount() >= n. The server's side of the upgrade completes a moment before the
  // client's: to know that the client can send, wait for its first message instead.
  bool waitForConnection(size_t n, Millis timeout = kWait);
  bool waitForEnded(size_t n, Millis timeout = kWait);  // endedCount() >= n
  bool waitForTcpAccepts(size_t n, Millis timeout = kWait);
  bool waitForHandshakes(size_t n, Millis timeout = kWait);
  // The first message at index >= `from` that passes `filter`, waiting for it to arrive.
  std::optional<Message> waitForMessage(const MessageFilter& filter, Millis timeout = kWait,
                                        size_t from = 0);
  // Waits until `condition` holds (checked under no lock of the host's).
  bool waitUntil(const std::function<bool()>& condition, Millis timeout = kWait);

  // Called repeatedly by waits on the waiting thread; see above. Empty = sleep instead.
  void setPump(std::function<void()> pump);

  // Called on the server thread with every inbound data message, right after it has been
  // recorded, in arrival order; set it before the connector dials. A peer that answers
  // what it reads (pings, knowledge-base requests) does it from here.
  void setObserver(std::function<void(const Message&)> observer);

  // The server's state, shared with its sessions; opaque to users.
  struct Impl;

 private:
  bool waitFor(const std::function<bool()>& condition, Millis timeout);

  std::unique_ptr<ThrowawayAuthority> authority_;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::function<void()> pump_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace orvane::devhost
