// A stream layer under the WebSocket that can hold back what is written and send it later
// with the next write: a burst of small messages leaves in one system call instead of one
// each. Holding is the writer's promise that another write follows soon (its queue is not
// empty); a write made while not holding sends everything held first, in order, in one go.
// Above `kHoldLimit` held bytes a write goes out whatever the writer promised, so holding
// never delays a message by more than that much data.
//
// It passes everything else through, so the WebSocket's own writes (pongs, the close frame)
// keep their place in the order: they are held or sent like any other write.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace orvane {

// A TLS stream encrypts only the first buffer of a sequence per write: a WebSocket frame's
// header and payload would leave as two records, each a system call of its own. Writes of
// several buffers to such a layer are copied into one.
template <class Stream>
inline constexpr bool kWritesFirstBufferOnly = false;
template <class Stream>
inline constexpr bool kWritesFirstBufferOnly<boost::asio::ssl::stream<Stream>> = true;

template <class NextLayer>
class CoalescingStream {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  static constexpr size_t kHoldLimit = 64 * 1024;

  template <class... Args>
  explicit CoalescingStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }

  // While holding, writes are kept until a write made without holding, or until more than
  // kHoldLimit bytes are held.
  void hold(bool on) { holding_ = on; }
  size_t held() const { return held_.size(); }

  // Sends what is held, if anything; for the end of the connection.
  template <class Handler>
  void flushHeld(Handler handler) {
    if (held_.empty()) {
      completeLater(std::move(handler), 0);
      return;
    }
    sendHeld(std::move(handler), 0);
  }
  void flushHeld(boost::system::error_code& ec) {
    if (!held_.empty()) boost::asio::write(next_, boost::asio::buffer(held_), ec);
    held_.clear();
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const ConstBuffers& data) { startWrite(std::move(handler), data); },
        token, buffers);
  }

 private:
  template <class Handler, class ConstBuffers>
  void startWrite(Handler handler, const ConstBuffers& data) {
    const size_t size = boost::asio::buffer_size(data);
    if (holding_ && held_.size() + size <= kHoldLimit) {
      append(data);
      completeLater(std::move(handler), size);
      return;
    }
    if (held_.empty() && !(kWritesFirstBufferOnly<NextLayer> && severalBuffers(data))) {
      next_.async_write_some(data, std::move(handler));
      return;
    }
    append(data);
    sendHeld(std::move(handler), size);
  }

  template <class ConstBuffers>
  static bool severalBuffers(const ConstBuffers& data) {
    return std::distance(boost::asio::buffer_sequence_begin(data),
                         boost::asio::buffer_sequence_end(data)) > 1;
  }

  template <class ConstBuffers>
  void append(const ConstBuffers& data) {
    const size_t at = held_.size();
    held_.resize(at + boost::asio::buffer_size(data));
    boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, held_.size() - at), data);
  }

  // A held write completes as any asynchronous operation must: later, never from inside
  // the call that started it.
  template <class Handler>
  void completeLater(Handler handler, size_t size) {
    auto executor = boost::asio::get_associated_executor(handler, get_executor());
    boost::asio::post(executor, [handler = std::move(handler), size]() mutable {
      std::move(handler)(boost::system::error_code{}, size);
    });
  }

  // Sends everything held, the caller's bytes last, and reports just the caller's bytes.
  template <class Handler>
  void sendHeld(Handler handler, size_t size) {
    auto executor = boost::asio::get_associated_executor(handler, get_executor());
    boost::asio::async_write(
        next_, boost::asio::buffer(held_),
        boost::asio::bind_executor(executor, [this, handler = std::move(handler), size](
                                                 boost::system::error_code ec, size_t) mutable {
          held_.clear();
          std::move(handler)(ec, ec ? 0 : size);
        }));
  }

  NextLayer next_;
  std::string held_;
  bool holding_ = false;
};

// The WebSocket ends the layer beneath once the close handshake is done. What is held goes
// out first: the WebSocket's own reply to the peer's close frame may be among it, and the
// peer waits for that reply before it ends the connection.
template <class NextLayer>
void teardown(boost::beast::role_type role, CoalescingStream<NextLayer>& stream,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  stream.flushHeld(ec);
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream<NextLayer>& stream,
                    TeardownHandler&& handler) {
  auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  stream.flushHeld(boost::asio::bind_executor(
      executor, [role, &stream, handler = std::forward<TeardownHandler>(handler)](
                    boost::system::error_code, size_t) mutable {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(handler));
      }));
}

}  // namespace orvane
