// One JSON value kept as text, as it came: member order and number texts untouched.
// The text is always compact and follows the writing rules of json_text.h, so it can be
// written out again byte for byte.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json_text.h"

namespace orvane {

class RawJson {
 public:
  RawJson() = default;

  // Validates one JSON value (white space around it allowed) and keeps it compacted.
  static Result<RawJson> fromText(std::string_view text) {
    auto span = json::scanValue(text);
    if (!span) return span.error();
    size_t rest = span->end;
    while (rest < text.size() &&
           (text[rest] == ' ' || text[rest] == '\t' || text[rest] == '\n' || text[rest] == '\r')) {
      ++rest;
    }
    if (rest != text.size()) {
      return Error("invalid JSON: trailing data at offset " + std::to_string(rest));
    }
    return fromScanned(text, *span);
  }

  // The value that scanValue found at `span` in `text`, compacted.
  static RawJson fromScanned(std::string_view text, const json::ValueSpan& span) {
    RawJson raw;
    const std::string_view value = text.substr(span.begin, span.end - span.begin);
    if (span.copiesAsIs()) {
      raw.text_.assign(value);
    } else {
      json::appendCompact(raw.text_, value);
    }
    return raw;
  }

  // A text that json::isInDumpedForm accepted, kept as it is.
  static RawJson fromDumpedForm(std::string_view text) {
    RawJson raw;
    raw.text_.assign(text);
    return raw;
  }

  // The JSON text of a tree, written by the rules of json_text.h.
  static RawJson of(const nlohmann::json& value) {
    RawJson raw;
    raw.text_ = json::dump(value);
    return raw;
  }

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

  // The value as a tree; a null tree when empty.
  Result<nlohmann::json> parse() const {
    if (text_.empty()) return nlohmann::json();
    return json::parse(text_);
  }

  friend bool operator==(const RawJson&, const RawJson&) = default;

 private:
  std::string text_;
};

}  // namespace orvane
