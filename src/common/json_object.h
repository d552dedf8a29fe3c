// An object assembled from key/value pairs, written with its members sorted by key, whose
// values may be trees or raw JSON texts that must go out exactly as they came.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/raw_json.h"

namespace orvane {

class JsonObject {
 public:
  JsonObject() = default;

  JsonObject& set(std::string key, nlohmann::json value) {
    members_.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }

  // An empty raw text is written as null.
  JsonObject& setRaw(std::string key, RawJson value) {
    members_.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }

  std::string dump() const {
    std::string out = "{";
    for (const auto& [key, value] : members_) {
      if (out.size() > 1) out += ',';
      json::appendString(out, key);
      out += ':';
      if (const auto* tree = std::get_if<nlohmann::json>(&value)) {
        out += json::dump(*tree);
      } else {
        const auto& raw = std::get<RawJson>(value);
        out += raw.empty() ? "null" : raw.text();
      }
    }
    out += '}';
    return out;
  }

 private:
  std::map<std::string, std::variant<nlohmann::json, RawJson>> members_;
};

}  // namespace orvane
