// Walks the members of one JSON object's text in order, building nothing: every envelope and
// every cloud-host message on the relay's path is read this way, so a plain key is looked at
// in place and only a key with escapes (or bytes beyond ASCII) is decoded into a buffer.
// Keys come as they are written, a repeated one each time: a reader that keeps the last
// value of each key agrees with the tree, where the last one counts.
// Also here: the one way a member of a tree is read as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json/json_text.h"

namespace orvane::json {

class MemberReader {
 public:
  // The object whose '{' is at `pos`, white space before it allowed.
  MemberReader(std::string_view text, size_t pos) : text_(text), pos_(pos) {
    skipSpace();
    if (peekByte() != '{') {
      fail("expected an object");
      return;
    }
    ++pos_;
  }

  // Moves to the next member, past the current value when the caller did not read it.
  // False at the object's closing '}' (pos() is then past it) and on malformed text (error()).
  bool next() {
    if (error_ || done_) return false;
    if (inMember_) {
      if (!valueRead_ && !skip()) return false;
      skipSpace();
      if (take('}')) return finish();
      if (!take(',')) return fail("expected ',' or '}'");
      skipSpace();
    } else {
      skipSpace();
      if (take('}')) return finish();
    }
    if (!readKey()) return false;
    skipSpace();
    if (!take(':')) return fail("expected ':'");
    skipSpace();
    inMember_ = true;
    valueRead_ = false;
    return true;
  }

  // The current member's key, decoded.
  std::string_view key() const { return key_; }

  // The first byte of the current value, '\0' at the end of the text.
  char peek() const { return peekByte(); }

  // The text being walked, which the spans of scan() point into.
  std::string_view whole() const { return text_; }

  // Where the current value starts; an inner reader over it is started here.
  size_t valuePos() const { return pos_; }

  // Each of the following reads the current value and moves past it.

  // The value validated, and where it lies in the text.
  Result<ValueSpan> scan() {
    auto span = json::scanValue(text_, pos_);
    if (span) moveTo(span->end);
    return span;
  }

  // The value as text; the caller has seen a '"' at peek(). A plain text (ASCII without
  // escapes or markup, as nearly every member is) is looked at in place; any other is decoded
  // into `buffer`, which the answer then points into.
  Result<std::string_view> textView(std::string& buffer) {
    const size_t end = json::skipPlain(text_, pos_ + 1);
    if (end < text_.size() && text_[end] == '"') {
      const std::string_view plain = text_.substr(pos_ + 1, end - pos_ - 1);
      moveTo(end + 1);
      return plain;
    }
    auto decoded = json::decodeString(text_, pos_);
    if (!decoded) return decoded.error();
    valueRead_ = true;
    buffer = std::move(*decoded);
    return std::string_view(buffer);
  }

  // True, past it, when the value is the literal `word` ("null", "true" or "false").
  bool takeWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    moveTo(pos_ + word.size());
    return true;
  }

  // The current value has been read by other means up to `end` (an inner reader's pos()).
  void moveTo(size_t end) {
    pos_ = end;
    valueRead_ = true;
  }

  // Past the closing '}' once next() has returned false without an error.
  size_t pos() const { return pos_; }

  // What was malformed, once next() has returned false; null when nothing was.
  const Error* error() const { return error_ ? &*error_ : nullptr; }

 private:
  bool readKey() {
    // A key without escapes, markup or bytes beyond ASCII is its own text.
    if (peekByte() == '"') {
      const size_t end = json::skipPlain(text_, pos_ + 1);
      if (end < text_.size() && text_[end] == '"') {
        key_ = text_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return true;
      }
    }
    auto decoded = json::decodeString(text_, pos_);
    if (!decoded) {
      error_ = std::move(decoded.error());
      return false;
    }
    keyBuffer_ = std::move(*decoded);
    key_ = keyBuffer_;
    return true;
  }

  bool skip() {
    auto span = json::scanValue(text_, pos_);
    if (!span) {
      error_ = span.error();
      return false;
    }
    pos_ = span->end;
    return true;
  }

  bool finish() {
    done_ = true;
    return false;
  }

  bool fail(std::string_view what) {
    if (pos_ >= text_.size()) {
      error_.emplace("invalid JSON: unexpected end of input");
    } else {
      error_.emplace("invalid JSON: " + std::string(what) + " at offset " + std::to_string(pos_));
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  char peekByte() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    if (peekByte() != c) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string_view key_;
  std::string keyBuffer_;  // the decoded key, when it is not its own text
  std::optional<Error> error_;
  bool inMember_ = false;
  bool valueRead_ = false;
  bool done_ = false;
};

// The text of a tree's member; a member that is missing or not text reads as the empty text.
inline std::string textMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace orvane::json
