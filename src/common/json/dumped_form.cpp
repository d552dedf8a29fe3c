#include "common/json/dumped_form.h"

#include <string>

#include "common/json/json_text.h"
#include "common/text/ascii_case.h"

namespace orvane::json {
namespace {

// Integers within int64 survive the tree unchanged; longer ones may become floating point.
constexpr size_t kMaxDigits = 18;

class DumpedFormCheck {
 public:
  explicit DumpedFormCheck(std::string_view text) : text_(text) {}

  bool whole() { return value(0) && pos_ == text_.size(); }

 private:
  // `depth` counts the containers around the value; no more than kMaxDepth in all, as in
  // the tree's reading.
  bool value(size_t depth) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return depth < kMaxDepth && object(depth + 1);
      case '[':
        return depth < kMaxDepth && array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return integer();
    }
  }

  bool object(size_t depth) {
    ++pos_;  // '{'
    if (take('}')) return true;
    std::string previous;
    bool first = true;
    do {
      std::string key;
      if (!string(&key) || !take(':') || !value(depth)) return false;
      // The tree keeps its members in std::map order and keeps only one of equal keys.
      if (!first && !(previous < key)) return false;
      previous = std::move(key);
      first = false;
    } while (take(','));
    return take('}');
  }

  bool array(size_t depth) {
    ++pos_;  // '['
    if (take(']')) return true;
    do {
      if (!value(depth)) return false;
    } while (take(','));
    return take(']');
  }

  // Reads the string at pos_, into `decoded` when given (keys: their order is checked); true
  // when it is written as appendString would.
  bool string(std::string* decoded) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const size_t end = skipPlain(text_, pos_ + 1);
    if (end < text_.size() && text_[end] == '"') {
      if (decoded) decoded->assign(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      return true;
    }
    // Escapes, markup or multi-byte text: compare with how the decoded text is written.
    const size_t begin = pos_;
    auto text = decodeString(text_, pos_);
    if (!text) return false;
    std::string written;
    appendString(written, *text);
    if (decoded) *decoded = std::move(*text);
    return written == text_.substr(begin, pos_ - begin);
  }

  bool integer() {
    size_t i = pos_;
    const bool negative = i < text_.size() && text_[i] == '-';
    if (negative) ++i;
    const size_t digitsBegin = i;
    while (i < text_.size() && isAsciiDigit(text_[i])) ++i;
    const size_t digits = i - digitsBegin;
    if (digits == 0 || digits > kMaxDigits) return false;
    if (text_[digitsBegin] == '0' && (digits > 1 || negative)) return false;
    if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
    pos_ = i;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool isInDumpedForm(std::string_view value) {
  return DumpedFormCheck(value).whole();
}

}  // namespace orvane::json
