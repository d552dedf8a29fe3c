#include "stream/event_delivery.h"

#include <utility>

#include "common/json/json_members.h"
#include "common/json/json_text.h"

namespace orvane {
namespace {

// A reader that walks the params once and builds no tree: every stream delta passes through
// here, so only the members that matter are decoded and the rest is merely validated.

bool skipNull(std::string_view text, size_t& pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  if (text.substr(pos, 4) != "null") return false;
  pos += 4;
  return true;
}

// A text member, decoded into `buffer` when it must be; null leaves `out` as it is.
bool readText(json::MemberReader& members, std::string_view& out, std::string& buffer) {
  if (members.peek() == '"') {
    auto text = members.textView(buffer);
    if (!text) return false;
    out = *text;
    return true;
  }
  return members.takeWord("null");
}

// A text member that is only checked, not kept.
bool skipText(json::MemberReader& members) {
  if (members.peek() == '"') return members.scan().ok();
  return members.takeWord("null");
}

// A boolean member; null leaves `out` as it is.
bool readBool(json::MemberReader& members, bool& out) {
  if (members.takeWord("true")) {
    out = true;
    return true;
  }
  if (members.takeWord("false")) {
    out = false;
    return true;
  }
  return members.takeWord("null");
}

// Walks the object at `pos` (a null counts as an object without members) and moves `pos`
// past it. `onMember` gets the reader at each member; a value it does not read is skipped.
template <class OnMember>
bool readObject(std::string_view text, size_t& pos, OnMember&& onMember) {
  if (skipNull(text, pos)) return true;
  json::MemberReader members(text, pos);
  while (members.next()) {
    if (!onMember(members)) return false;
  }
  if (members.error()) return false;
  pos = members.pos();
  return true;
}

// The same for the current value of `outer`.
template <class OnMember>
bool readObjectValue(json::MemberReader& outer, OnMember&& onMember) {
  size_t pos = outer.valuePos();
  if (!readObject(outer.whole(), pos, onMember)) return false;
  outer.moveTo(pos);
  return true;
}

bool atEnd(std::string_view text, size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos == text.size();
}

bool readChunkData(json::MemberReader& event, StreamChunk& chunk) {
  return readObjectValue(event, [&](json::MemberReader& data) {
    const std::string_view key = data.key();
    if (key == "chain_id") return readText(data, chunk.chainId, chunk.decoded[1]);
    if (key == "content") return readText(data, chunk.content, chunk.decoded[2]);
    if (key == "reasoning") return readText(data, chunk.reasoning, chunk.decoded[3]);
    if (key == "done") return readBool(data, chunk.done);
    if (key == "finish_reason") return readText(data, chunk.finishReason, chunk.decoded[4]);
    return true;
  });
}

}  // namespace

bool decodeStreamChunk(std::string_view params, StreamChunk& chunk) {
  size_t pos = 0;
  const bool ok = readObject(params, pos, [&](json::MemberReader& members) {
    if (members.key() == "subscription_id") return skipText(members);
    if (members.key() != "event") return true;
    return readObjectValue(members, [&](json::MemberReader& event) {
      if (event.key() == "type") return readText(event, chunk.type, chunk.decoded[0]);
      if (event.key() == "data") return readChunkData(event, chunk);
      return true;
    });
  });
  return ok && atEnd(params, pos);
}

std::optional<nlohmann::json> startEventData(std::string_view params) {
  std::string_view type;
  std::string typeBuffer;
  std::string_view data;  // the object's text; empty when absent or null
  size_t pos = 0;
  const bool ok = readObject(params, pos, [&](json::MemberReader& members) {
    if (members.key() != "event") return true;
    return readObjectValue(members, [&](json::MemberReader& event) {
      if (event.key() == "type") return readText(event, type, typeBuffer);
      if (event.key() != "data") return true;
      if (event.takeWord("null")) {
        data = {};
        return true;
      }
      if (event.peek() != '{') return false;
      auto span = event.scan();
      if (!span) return false;
      data = params.substr(span->begin, span->end - span->begin);
      return true;
    });
  });
  if (!ok || !atEnd(params, pos) || type != kStartEventType) return std::nullopt;
  if (data.empty()) return nlohmann::json();
  auto tree = json::parse(data);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

}  // namespace orvane
