// An object assembled from key/value pairs, written with its members sorted by key, whose
// values may be trees or raw JSON texts that must go out exactly as they came.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/json_text.h"
#include "common/json/raw_json.h"

namespace orvane {

class JsonObject {
 public:
  JsonObject() = default;

  JsonObject& set(std::string key, nlohmann::json value) {
    return put(std::move(key), std::move(value));
  }

  // Text is written as a tree holding it would be, without building the tree: most members
  // of the messages on the relay's path are short texts.
  JsonObject& set(std::string key, std::string text) {
    return put(std::move(key), Text{std::move(text)});
  }
  JsonObject& set(std::string key, const char* text) {
    return set(std::move(key), std::string(text));
  }

  // An empty raw text is written as null.
  JsonObject& setRaw(std::string key, RawJson value) {
    return put(std::move(key), std::move(value));
  }

  std::string dump() const {
    std::string out;
    out.reserve(sizeEstimate());
    out += '{';
    for (const auto& [key, value] : members_) {
      if (out.size() > 1) out += ',';
      json::appendString(out, key);
      out += ':';
      if (const auto* tree = std::get_if<nlohmann::json>(&value)) {
        out += json::dump(*tree);
      } else if (const auto* raw = std::get_if<RawJson>(&value)) {
        out += raw->empty() ? "null" : raw->text();
      } else {
        appendText(out, std::get<Text>(value).value);
      }
    }
    out += '}';
    return out;
  }

 private:
  struct Text {
    std::string value;
  };
  using Value = std::variant<nlohmann::json, RawJson, Text>;

  // Room for the members of the usual message at the first one, rather than growing by one.
  static constexpr size_t kUsualMembers = 6;

  // Keeps the members sorted by key, a later value replacing an earlier one.
  JsonObject& put(std::string key, Value value) {
    if (members_.empty()) members_.reserve(kUsualMembers);
    auto at =
        std::lower_bound(members_.begin(), members_.end(), key,
                         [](const auto& member, const std::string& k) { return member.first < k; });
    if (at != members_.end() && at->first == key) {
      at->second = std::move(value);
    } else {
      members_.emplace(at, std::move(key), std::move(value));
    }
    return *this;
  }

  // Enough for the written object unless escapes or trees make it longer.
  size_t sizeEstimate() const {
    size_t size = 2;
    for (const auto& [key, value] : members_) {
      size += key.size() + 8;
      if (const auto* raw = std::get_if<RawJson>(&value)) size += raw->text().size();
      if (const auto* text = std::get_if<Text>(&value)) size += text->value.size();
    }
    return size;
  }

  // ASCII text is written by appendString, which writes it as the tree would; anything else
  // goes through the tree, whose repair of bytes that are not UTF-8 is the one relied on.
  static void appendText(std::string& out, const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      json::appendString(out, text);
    } else {
      out += json::dump(nlohmann::json(text));
    }
  }

  std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace orvane
