// The WebSocket connection as one template over its transport, plain or TLS. Each transport
// instantiates it in a file of its own (plain_connection.cpp, tls_connection.cpp): Beast's
// WebSocket is the heaviest code in the program to compile, and two files build in parallel.
// The transports are Asio's own socket and TLS stream rather than Beast's wrappers: the
// connection keeps its own deadlines and coalesces its own writes, so the wrappers' timers and
// buffer flattening would only add another layer of templates to every operation.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_url.h"
#include "cloud/coalescing_stream.h"
#include "common/async/as_tuple.h"
#include "common/error.h"
#include "common/links/link_error.h"
#include "common/log/logger.h"
#include "common/version.h"
#include "net/service_address.h"

namespace orvane {

template <class Transport>
class WsConnection final : public CloudConnection {
 public:
  using Stream = boost::beast::websocket::stream<CoalescingStream<Transport>>;

  // Over a transport already connected (and encrypted): the upgrade comes next.
  WsConnection(boost::asio::any_io_executor executor, const std::string& token, Transport transport)
      : CloudConnection(executor), ws_(std::move(transport)) {
    namespace websocket = boost::beast::websocket;
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
      request.set(boost::beast::http::field::user_agent,
                  "orvane-cloud-connector/" + std::string(kVersion));
      request.set("X-Host-Token", token);
    }));
    // A client masks what it sends into this buffer and writes it a buffer at a time: at the
    // default 4 KiB a file of a gigabyte took a third of a million writes.
    ws_.write_buffer_bytes(kWriteBufferBytes);
  }

  // The message is read straight into the text handed on. Once a frame's header is in, the
  // size hint is the rest of its payload, so the text is allocated once at its full size
  // instead of doubling its way there (and copied out of a buffer after). A message in many
  // frames would still double its way, each step copying what has come and holding both
  // copies meanwhile, near twice the message at the last step: one that needs more room once
  // a megabyte is in is given room up to the limit at once, which costs address space only
  // where it stays unused.
  boost::asio::awaitable<Result<std::string>> read() override {
    if (closed()) co_return closeCause();
    constexpr size_t kRoomAtOnce = 1024 * 1024;
    std::string text;
    auto buffer = boost::asio::dynamic_buffer(text, readLimit_);
    do {
      const size_t hint = ws_.read_size_hint(buffer);
      const size_t wanted = buffer.size() + hint;
      if (wanted > text.capacity()) {
        text.reserve(buffer.size() > kRoomAtOnce ? std::max(wanted, readLimit_) : wanted);
      }
      // Read a piece at a time: the text grows into its room by resizing, which writes every
      // byte of the new part, and a file's message of hundreds of megabytes grown at once held
      // the loop for a tenth of a second.
      auto [ec, size] = co_await ws_.async_read_some(buffer, std::min(hint, kReadPiece), asTuple);
      if (closed()) co_return closeCause();  // our own close ended the read
      if (ec == boost::beast::websocket::error::message_too_big) {
        // Beast has refused the frame from its header, before buffering it, and sent the
        // close frame with status 1009.
        log::warn("host ws message too large, closing",
                  {{"limit", readLimit_}, {"received", buffer.size()}});
        co_return messageTooLargeError(readLimit_);
      }
      // The peer's close, a reset, the end of the stream: the connection is over.
      if (ec) co_return Error(ec.message(), LinkErrc::closed);
    } while (!ws_.is_message_done());
    co_return text;
  }

  int peerCloseCode() const override { return ws_.reason().code; }

  std::string peerAddress() const override {
    boost::system::error_code ec;
    const auto peer = boost::beast::get_lowest_layer(ws_).remote_endpoint(ec);
    if (ec) return {};
    return hostPortText(peer.address().to_string(), std::to_string(peer.port()));
  }

  boost::asio::awaitable<Status> upgrade(const CloudUrl& url) override {
    namespace websocket = boost::beast::websocket;
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, url.hostHeader, url.target, asTuple);
    if (!ec) co_return Status{};
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
      co_return Error("websocket handshake: upgrade declined with HTTP " +
                      std::to_string(response.result_int()));
    }
    co_return Error("websocket handshake: " + ec.message());
  }

 protected:
  boost::asio::awaitable<boost::system::error_code> writeText(std::string_view text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(boost::asio::buffer(text), asTuple);
    co_return ec;
  }

  boost::asio::awaitable<boost::system::error_code> writeFrame(std::string_view bytes, bool first,
                                                               bool last) override {
    if (first) ws_.text(true);
    auto [ec, size] = co_await ws_.async_write_some(last, boost::asio::buffer(bytes), asTuple);
    co_return ec;
  }

  boost::asio::awaitable<boost::system::error_code> writeCloseFrame() override {
    auto [ec] = co_await ws_.async_close(boost::beast::websocket::close_code::normal, asTuple);
    co_return ec;
  }

  void closeSocket() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
  }

  void holdPackets(bool hold) override { ws_.next_layer().hold(hold); }

  void limitInbound(size_t messageBytes) override {
    readLimit_ = messageBytes;
    ws_.read_message_max(messageBytes);
  }

 private:
  static constexpr size_t kWriteBufferBytes = 256 * 1024;
  static constexpr size_t kReadPiece = 4 * 1024 * 1024;

  Stream ws_;
  size_t readLimit_ = ws_.read_message_max();  // Beast's own, until the connection starts
};

}  // namespace orvane
