// A JSON value read from a large message without its long strings in the tree. A file arrives
// inline as base64, hundreds of megabytes in one string: such a string stays where it lies in
// the message's text, which is held, and the tree holds a placeholder in its place, so that
// what reads the tree works on a tree of a few bytes and decodes the file straight from the
// message. Everything else is read by json::parse as ever, so numbers, repeated keys and
// repairs come out as they always have. A placeholder carries a random nonce of its parse:
// no text a peer sends can pass for one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json/json_text.h"

namespace orvane::json {

// Which strings stay in the text: the values of members named `key` whose text in the message
// is longer than `longerThan` bytes. Below that a string costs the tree little.
struct LiftRule {
  std::string_view key = "base64";
  size_t longerThan = 64 * 1024;
};

// The strings one parse left in the text, and the text, held.
class LiftedStrings {
 public:
  LiftedStrings(std::string_view text, std::shared_ptr<const void> owner, std::string marker,
                std::vector<ValueSpan> spans)
      : text_(text),
        owner_(std::move(owner)),
        marker_(std::move(marker)),
        spans_(std::move(spans)) {}

  // Whether `value` is a placeholder of this parse.
  bool holds(const nlohmann::json& value) const { return spanOf(value) != nullptr; }

  // The text of `value`, a string: where it lies in the message when it is a placeholder,
  // else the tree's own.
  StringPieces pieces(const nlohmann::json& value) const;

  // What json::dump writes for `value`, each placeholder written as the string it stands for.
  std::string dump(const nlohmann::json& value) const;

  // The placeholder of the string at `spans[index]`.
  std::string placeholder(size_t index) const;

 private:
  const ValueSpan* spanOf(const nlohmann::json& value) const;
  const ValueSpan* spanOfText(std::string_view text) const;

  std::string_view text_;
  std::shared_ptr<const void> owner_;  // keeps text_ alive, when the text is held
  std::string marker_;                 // every placeholder begins with it
  std::vector<ValueSpan> spans_;       // each string, from its opening quote to past its closing
};

// A tree with the strings it holds placeholders for.
struct LiftedValue {
  nlohmann::json tree;
  std::shared_ptr<const LiftedStrings> lifted;  // null when nothing stayed in the text

  // json::dump of the value with its strings in their places.
  std::string dump() const { return lifted ? lifted->dump(tree) : json::dump(tree); }
};

// The text of a string of a tree that `lifted` may hold placeholders for (null: none).
StringPieces piecesOf(const nlohmann::json& text, const LiftedStrings* lifted);

// The strings `rule` picks in the value at `span` of `text` (a value that passed scanValue),
// in order: one walk over the text, which looks at the tokens that tell keys from values.
std::vector<ValueSpan> stringsToLift(std::string_view text, const ValueSpan& span,
                                     const LiftRule& rule);

// What json::parseScanned gives for the value at `span` of `text` (a value that passed
// scanValue), the strings `rule` picks left in the text. `owner` keeps the text alive for as
// long as the strings are read; null when the caller keeps it alive that long.
Result<LiftedValue> parseLifted(std::string_view text, const ValueSpan& span,
                                std::shared_ptr<const void> owner, const LiftRule& rule = {});

// The same, the strings to leave already found (stringsToLift).
Result<LiftedValue> parseLifted(std::string_view text, const ValueSpan& span,
                                std::shared_ptr<const void> owner, std::vector<ValueSpan> strings);

}  // namespace orvane::json
