// One JSON value kept as text, as it came: member order and number texts untouched.
// The text is always compact and follows the writing rules of json_text.h, so it can be
// written out again byte for byte. A value read from a large message may instead be kept as
// its tree with its long base64 texts left in the message (json::parseLifted): it then costs
// its small tree, and its text is made only when something asks for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json/json_text.h"
#include "common/json/lifted_json.h"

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
  static RawJson of(const json::LiftedValue& value) {
    RawJson raw;
    raw.text_ = value.dump();
    return raw;
  }

  // A value kept as its tree, its long texts where they lie, until its text is asked for.
  static RawJson lifted(json::LiftedValue value) {
    RawJson raw;
    raw.lifted_ = std::make_shared<const json::LiftedValue>(std::move(value));
    return raw;
  }

  // The value as that tree, for a reader that reads the long texts where they lie; null when
  // the value is kept as text.
  const json::LiftedValue* liftedForm() const { return lifted_.get(); }

  bool empty() const { return !lifted_ && text_.empty(); }

  // Made from the tree the first time it is asked for, which lets the message go.
  const std::string& text() const {
    if (lifted_) {
      text_ = lifted_->dump();
      lifted_.reset();
    }
    return text_;
  }

  // The value as a tree; a null tree when empty.
  Result<nlohmann::json> parse() const {
    if (empty()) return nlohmann::json();
    return json::parse(text());
  }

  friend bool operator==(const RawJson& a, const RawJson& b) { return a.text() == b.text(); }

 private:
  // The text, or the tree it is made from when first asked for. Making it changes a value
  // that is read, so a RawJson is read by one thread at a time: the loop's, or a worker's
  // while a job of the loop's holds it.
  mutable std::string text_;
  mutable std::shared_ptr<const json::LiftedValue> lifted_;
};

}  // namespace orvane
