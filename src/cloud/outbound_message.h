// A message on its way to the cloud host, in its wire form: whole, or, when it is too large
// to hold whole (a file the cloud host fetched), its first piece and the means to make the
// rest as the connection's writer asks for them. The writer sends the pieces as the frames of
// one WebSocket message; no other message's frames come between them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"

namespace orvane {

class MessagePieces {
 public:
  struct Piece {
    std::string_view bytes;
    bool last = false;  // the message ends with this piece
  };

  virtual ~MessagePieces() = default;

  // The next piece, or why it cannot be made; its bytes stay valid until next() is called
  // again. A message whose first frame went out cannot be taken back: a failure here ends the
  // connection, with this error as the reason.
  virtual boost::asio::awaitable<Result<Piece>> next() = 0;
};

struct OutboundMessage {
  OutboundMessage(std::string text) : text(std::move(text)) {}  // NOLINT: implicit
  OutboundMessage(const char* text) : text(text) {}             // NOLINT: implicit
  OutboundMessage(std::string first, std::shared_ptr<MessagePieces> rest)
      : text(std::move(first)), rest(std::move(rest)) {}

  std::string text;  // the whole message, or its first piece when `rest` is set
  std::shared_ptr<MessagePieces> rest;
};

}  // namespace orvane
