// The bytes of base64 text decoded as the text is read in pieces (json::StringPieces: a file's
// base64 where it lies in its message), a bounded piece at a time: what a saved file is
// written from, so that neither its text nor its bytes are ever copied whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json/json_text.h"
#include "common/text/base64.h"

namespace orvane {

class Base64Pieces {
 public:
  // The most text decoded into one piece of bytes.
  static constexpr size_t kTextPerPiece = 1024 * 1024;

  explicit Base64Pieces(json::StringPieces text) : text_(std::move(text)) {}

  // The next bytes, valid until the next call; empty once the text has ended; or the error of
  // decodeBase64 for the whole text, again at every later call.
  Result<std::string_view> next();

  // Decodes what is left, keeping nothing: whether the whole text decodes.
  Status rest();

  // How many bytes have been decoded so far: at the end, the file's size.
  size_t size() const { return size_; }

 private:
  json::StringPieces text_;
  std::string_view pending_;  // text read and not yet decoded
  Base64Decoder decoder_;
  std::string bytes_;
  size_t size_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;
};

}  // namespace orvane
