#include "common/text/base64_pieces.h"

namespace orvane {

Result<std::string_view> Base64Pieces::next() {
  if (failed_) return *failed_;
  while (!ended_) {
    if (pending_.empty()) pending_ = text_.next();
    if (pending_.empty()) {
      ended_ = true;
      if (Status finished = decoder_.finish(); !finished) failed_ = finished.error();
      break;
    }
    const std::string_view text = pending_.substr(0, kTextPerPiece);
    pending_.remove_prefix(text.size());
    if (bytes_.empty()) bytes_.resize(Base64Decoder::maxDecodedSize(kTextPerPiece));
    auto decoded = decoder_.decode(text, bytes_.data());
    if (!decoded) {
      failed_ = decoded.error();
      break;
    }
    size_ += *decoded;
    // A piece of line breaks alone, or of a quantum begun, gives no bytes yet: read on.
    if (*decoded > 0) return std::string_view(bytes_.data(), *decoded);
  }
  if (failed_) return *failed_;
  return std::string_view();
}

Status Base64Pieces::rest() {
  while (true) {
    auto piece = next();
    if (!piece) return piece.error();
    if (piece->empty()) return {};
  }
}

}  // namespace orvane
