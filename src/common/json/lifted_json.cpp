#include "common/json/lifted_json.h"

#include <charconv>

#include "common/text/random_hex.h"

namespace orvane::json {
namespace {

bool isBetweenTokens(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Past the closing quote of the string whose opening quote is at text[quote], in a text that
// passed scanValue.
size_t stringEnd(std::string_view text, size_t quote) {
  size_t i = quote + 1;
  while (true) {
    i = skipPlain(text, i);
    if (text[i] == '"') return i + 1;
    i += text[i] == '\\' ? 2 : 1;  // a \u escape's four digits are plain
  }
}

// Whether the key whose text is text[begin, end) reads `key`. Escapes may spell it, but no
// more than six bytes of text go to one of its characters.
bool keyReads(std::string_view text, size_t begin, size_t end, std::string_view key) {
  const std::string_view written = text.substr(begin + 1, end - begin - 2);
  if (written == key) return true;
  if (written.find('\\') == std::string_view::npos || written.size() > 6 * key.size()) {
    return false;
  }
  size_t pos = begin;
  auto decoded = decodeString(text, pos);
  return decoded && *decoded == key;
}

// A prefix no peer can know: 128 bits drawn afresh for every parse that lifts anything, and
// never written anywhere a peer could read them.
std::string freshMarker() {
  return "orvane-lifted-" + randomHex(32) + "-";
}

}  // namespace

std::vector<ValueSpan> stringsToLift(std::string_view text, const ValueSpan& span,
                                     const LiftRule& rule) {
  std::vector<ValueSpan> found;
  std::string open;  // '{' or '[' for each container around the position
  bool expectKey = false;
  bool keyPicks = false;  // the member's key is rule.key, and its value is next
  for (size_t i = span.begin; i < span.end;) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = stringEnd(text, i);
      if (expectKey) {
        keyPicks = keyReads(text, i, end, rule.key);
        expectKey = false;
      } else {
        if (keyPicks && end - i > rule.longerThan) found.push_back({i, end, false, false});
        keyPicks = false;
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      open += c;
      expectKey = c == '{';
    } else if (c == '}' || c == ']') {
      open.pop_back();
    } else if (c == ',') {
      expectKey = !open.empty() && open.back() == '{';
    }
    if (c != ':' && !isBetweenTokens(c)) keyPicks = false;
    ++i;
  }
  return found;
}

std::string LiftedStrings::placeholder(size_t index) const {
  return marker_ + std::to_string(index);
}

const ValueSpan* LiftedStrings::spanOfText(std::string_view text) const {
  if (text.size() <= marker_.size() || text.substr(0, marker_.size()) != marker_) return nullptr;
  const std::string_view digits = text.substr(marker_.size());
  size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size() || index >= spans_.size()) {
    return nullptr;
  }
  return &spans_[index];
}

const ValueSpan* LiftedStrings::spanOf(const nlohmann::json& value) const {
  return value.is_string() ? spanOfText(value.get_ref<const std::string&>()) : nullptr;
}

StringPieces LiftedStrings::pieces(const nlohmann::json& value) const {
  if (const ValueSpan* span = spanOf(value)) return StringPieces(text_, span->begin);
  return StringPieces::ofDecoded(value.get_ref<const std::string&>());
}

std::string LiftedStrings::dump(const nlohmann::json& value) const {
  const std::string written = json::dump(value);
  // A placeholder is plain ASCII, written as it is between quotes: each one that stands as a
  // value (after ':', '[' or ',' in the compact text) is replaced by the string it stands for,
  // written by the same rules.
  const std::string quotedMarker = '"' + marker_;
  std::string out;
  size_t from = 0;
  for (size_t at = written.find(quotedMarker); at != std::string::npos;
       at = written.find(quotedMarker, at + 1)) {
    const size_t close = written.find('"', at + 1);
    const char before = at > 0 ? written[at - 1] : ':';  // the whole text is one string
    const ValueSpan* span =
        before == ':' || before == '[' || before == ','
            ? spanOfText(std::string_view(written).substr(at + 1, close - at - 1))
            : nullptr;
    if (span == nullptr) continue;
    out.append(written, from, at - from);
    out += '"';
    StringPieces pieces(text_, span->begin);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
      appendEscaped(out, piece);
    }
    out += '"';
    from = close + 1;
  }
  if (from == 0) return written;
  out.append(written, from);
  return out;
}

StringPieces piecesOf(const nlohmann::json& text, const LiftedStrings* lifted) {
  if (lifted != nullptr) return lifted->pieces(text);
  return StringPieces::ofDecoded(text.get_ref<const std::string&>());
}

Result<LiftedValue> parseLifted(std::string_view text, const ValueSpan& span,
                                std::shared_ptr<const void> owner, const LiftRule& rule) {
  return parseLifted(text, span, std::move(owner), stringsToLift(text, span, rule));
}

Result<LiftedValue> parseLifted(std::string_view text, const ValueSpan& span,
                                std::shared_ptr<const void> owner, std::vector<ValueSpan> found) {
  if (found.empty()) {
    auto tree = parseScanned(text, span);
    if (!tree) return tree.error();
    return LiftedValue{std::move(*tree), nullptr};
  }
  auto lifted = std::make_shared<const LiftedStrings>(text, std::move(owner), freshMarker(), found);
  // The text with each picked string replaced by its placeholder: a few bytes where the
  // message had hundreds of megabytes.
  std::string skeleton;
  size_t from = span.begin;
  for (size_t index = 0; index < found.size(); ++index) {
    skeleton.append(text.substr(from, found[index].begin - from));
    appendString(skeleton, lifted->placeholder(index));
    from = found[index].end;
  }
  skeleton.append(text.substr(from, span.end - from));
  auto tree = parse(skeleton);
  if (!tree) return tree.error();
  return LiftedValue{std::move(*tree), std::move(lifted)};
}

}  // namespace orvane::json
