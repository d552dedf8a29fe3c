/*
 * Keeps unread bytes between two offsets in one buffer. A reader asks for space, reports what it
 * read there, then takes frames until none is whole.
 */
#include "bus/frame_splitter.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bus/frame.h"

namespace orvane {
namespace {

constexpr size_t kHeaderSize = 4;

uint32_t frameLength(const char* header) {
  const auto* b = reinterpret_cast<const unsigned char*>(header);
  // Bytes are read as unsigned, since a signed 0x80 would spread its sign over the higher bits.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

char* FrameSplitter::space(size_t size) {
  // Reuses the room of frames already taken before growing the buffer. Either step can move the
  // bytes, so earlier pointers into it no longer hold.
  if (begin_ > 0 && bytes_.size() - end_ < size) {
    std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (bytes_.size() - end_ < size) bytes_.resize(end_ + size);
  return bytes_.data() + end_;
}

std::optional<FrameSplitter::Frame> FrameSplitter::next() {
  if (buffered() < kHeaderSize) return std::nullopt;
  const uint32_t n = frameLength(data());
  if (n > kMaxFrameSize) {
    // Nothing is consumed, so another call would report the same error.
    return Frame{frameTooLarge(n), 0};
  }
  if (buffered() - kHeaderSize < n) return std::nullopt;
  Frame frame{decodeEnvelope(std::string_view(data() + kHeaderSize, n)), n + kHeaderSize};
  begin_ += frame.bytes;
  // An emptied buffer starts over at the front, sparing the next read a move.
  if (begin_ == end_) begin_ = end_ = 0;
  return frame;
}

size_t FrameSplitter::missing() const {
  if (buffered() == 0) return 0;
  if (buffered() < kHeaderSize) return kHeaderSize - buffered();
  // With 6 bytes buffered of a frame announcing 10, the whole is 14 and 8 are missing.
  const size_t whole = kHeaderSize + size_t{frameLength(data())};
  return whole > buffered() ? whole - buffered() : 0;
}

Error FrameSplitter::endOfInput() const {
  if (buffered() == 0 || (buffered() == kHeaderSize && frameLength(data()) > 0)) {
    return endOfInputError();
  }
  return unexpectedEndError();
}

}  // namespace orvane
