/*
 * Implements the in-memory reader and writer and the frame helpers: a 4-byte length, then the
 * text. StringWriter::frames() decodes what was written by reading it back through a StringReader.
 */
#include "support/byte_streams.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "bus/frame.h"
#include "support/frame_io.h"

namespace orvane::testing {

Result<size_t> StringReader::read(char* buffer, size_t size) {
  ++reads_;
  // At the end of the data this is 0, which is returned as a successful read of no bytes.
  size_t n = std::min(size, data_.size() - pos_);
  if (maxChunk_ != 0) n = std::min(n, maxChunk_);
  data_.copy(buffer, n, pos_);
  pos_ += n;
  return n;
}

Status StringWriter::write(std::string_view bytes) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mu_);
    const size_t attempt = attempts_++;
    if (failFrom_ && attempt >= *failFrom_) return Error(failText_);
    writes_.emplace_back(bytes);
    data_.append(bytes);
    hook = onWrite_;
  }
  // Called after the lock is released, so the hook may itself call data() or writes() without
  // deadlock.
  if (hook) hook(bytes);
  return {};
}

std::vector<Envelope> StringWriter::frames() const {
  std::vector<Envelope> out;
  StringReader in(data());
  while (true) {
    auto env = readFrame(in);
    if (!env) {
      EXPECT_TRUE(isEndOfInput(env.error())) << env.error().text();
      break;
    }
    out.push_back(std::move(*env));
  }
  return out;
}

std::string frameHeader(uint32_t n) {
  // Each cast keeps the low 8 bits: 258 gives 0, 0, 1, 2.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

std::string frameOf(std::string_view text) {
  return frameHeader(static_cast<uint32_t>(text.size())) + std::string(text);
}

}  // namespace orvane::testing
