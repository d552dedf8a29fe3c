/*
 * Turns a JSON message into the pieces of a transcript line: a route, a label and a short payload
 * summary. The label is built from the envelope's own members, which differ by link. The summary
 * picks the payload, masks secrets, shortens base64 texts, serialises and finally clips, in that
 * order. Everything works on its arguments or on copies and keeps no state between calls.
 */
#include "devhost/wire_text.h"

#include <array>

namespace orvane::devhost {
namespace {

using nlohmann::json;

// Names are compared whole and case-sensitively. A member not listed here is shown as it is, so a
// new secret member must be added.
constexpr std::array<std::string_view, 4> kSecretKeys = {"token", "host_token", "password",
                                                         "upload_password"};
// Base64 texts longer than this are shown by their length only.
constexpr size_t kShortBase64 = 24;

bool isSecretKey(std::string_view key) {
  for (auto secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

// Edits the value in place, at any depth, so callers pass a copy. A 24-character text stays, one
// of 25 becomes "<25 base64 chars>", and a "base64" member that is not a string is searched like
// any other.
void shortenBase64(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "base64" && it->is_string() &&
          it->get_ref<const std::string&>().size() > kShortBase64) {
        // Appended, not concatenated: GCC 12 at -O3 warns falsely of a literal + a temporary.
        std::string shown = "<";
        shown.append(std::to_string(it->get_ref<const std::string&>().size()));
        *it = shown.append(" base64 chars>");
      } else {
        shortenBase64(*it);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) shortenBase64(element);
  }
}

// A missing member and one that is not a string both give an empty text, which the label builders
// take as nothing to add.
std::string text(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ids made of a prefix and the nanosecond clock are long; the tail tells them apart.
std::string shortId(const std::string& id) {
  // Up to 16 bytes stay whole. "kb-1712345678901234567" becomes "kb-…234567"; without a dash in
  // the first eight bytes only the ellipsis and the last six remain.
  if (id.size() <= 16) return id;
  const size_t dash = id.find('-');
  const std::string prefix = dash != std::string::npos && dash < 8 ? id.substr(0, dash + 1) : "";
  return prefix + "…" + id.substr(id.size() - 6);
}

std::string busLabel(const json& envelope) {
  std::string label = text(envelope, "kind");
  const std::string method = text(envelope, "method");
  if (!method.empty()) label += " " + method;
  if (method == "event.deliver") {
    // Missing params become an empty object, so the label simply lacks the event type. The
    // envelope must be an object here, or value() would throw; labelOf checks that first.
    const json& params = envelope.value("params", json::object());
    if (params.is_object() && params.contains("event") && params["event"].is_object()) {
      label.append(" ").append(text(params["event"], "type"));
    }
  }
  const std::string id = text(envelope, "id");
  if (!id.empty()) label += " #" + shortId(id);
  return label;
}

std::string cloudLabel(const json& message) {
  std::string label = text(message, "kind");
  for (const char* key : {"method", "topic"}) {
    const std::string name = text(message, key);
    if (!name.empty()) label += " " + name;
  }
  const std::string status = text(message, "status");
  if (!status.empty()) label += " " + status;
  const std::string id = text(message, "request_id");
  if (!id.empty()) label += " #" + shortId(id);
  return label;
}

// The member that carries a message's payload.
json payloadOf(Link link, const json& message) {
  if (!message.is_object()) return message;
  if (link == Link::upload) return message;
  if (link == Link::bus) {
    // The first member present wins, even when its value is null.
    for (const char* key : {"params", "result", "error"}) {
      if (message.contains(key)) {
        const json& value = message[key];
        // A delivered event is unwrapped to its data, since its type already stands in the label.
        if (std::string_view(key) == "params" && text(message, "method") == "event.deliver" &&
            value.is_object() && value.contains("event") && value["event"].is_object()) {
          return value["event"].value("data", json());
        }
        return value;
      }
    }
    return json();
  }
  for (const char* key : {"params", "result", "error", "data"}) {
    if (message.contains(key)) return message[key];
  }
  // "register" and other messages without a payload member: what is beside the kind.
  json rest = message;
  // Erasing an absent key does nothing. {"kind": "register", "ts": 1, "name": "a"} leaves {"name":
  // "a"}, while a message with only these members gives null and so an empty summary.
  for (const char* key : {"kind", "ts", "request_id", "status"}) rest.erase(key);
  return rest.empty() ? json() : rest;
}

}  // namespace

const char* linkName(Link link) {
  switch (link) {
    case Link::bus:
      return "bus";
    case Link::cloud:
      return "cloud";
    case Link::upload:
      return "upload";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::string routeText(Link link, Direction direction) {
  const std::string peer = linkName(link);
  return direction == Direction::toConnector ? peer + " → conn" : "conn → " + peer;
}

// A secret is replaced whole, even if it is an object or array, but a null stays visible as null.
// Other children are moved through the recursion and back, which avoids copying each subtree.
json maskSecrets(json value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (isSecretKey(it.key()) && !it->is_null()) {
        *it = "***";
      } else {
        *it = maskSecrets(std::move(*it));
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) element = maskSecrets(std::move(element));
  }
  return value;
}

std::string labelOf(Link link, const json& message) {
  if (!message.is_object()) return "(not a JSON object)";
  if (link == Link::bus) return busLabel(message);
  if (link == Link::cloud) return cloudLabel(message);
  return text(message, "what");
}

std::string summaryOf(Link link, const json& message, size_t width) {
  json payload = maskSecrets(payloadOf(link, message));
  // Already shown as the label of an upload message.
  if (link == Link::upload && payload.is_object()) payload.erase("what");
  shortenBase64(payload);
  if (payload.is_null()) return "";
  // The replace handler substitutes invalid UTF-8, where the default one would throw and lose the
  // line.
  return clip(payload.dump(-1, ' ', false, json::error_handler_t::replace), width);
}

std::string padToColumns(std::string text, size_t width) {
  size_t columns = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "bus → conn" is 12 bytes
  // but 10 columns, so a width of 15 adds five blanks.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80 ? 1 : 0;
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string clip(std::string_view text, size_t width) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Tested at the first byte of a character, so a sequence is never split. With width 3, "abc"
    // is returned unchanged and "abcd" becomes "abc…", the ellipsis coming on top of the width.
    if (chars == width) {
      return std::string(text.substr(0, i)) + "…";
    }
    ++chars;
  }
  return std::string(text);
}

}  // namespace orvane::devhost
