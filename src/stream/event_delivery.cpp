#include "stream/event_delivery.h"

#include <utility>

#include "common/json_text.h"

namespace orvane {
namespace {

// A reader that walks the params once and builds no tree: every stream delta passes through
// here, so only the members that matter are decoded and the rest is merely validated.

void skipSpace(std::string_view text, size_t& pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
}

bool consumeWord(std::string_view text, size_t& pos, std::string_view word) {
  if (text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

bool skipValue(std::string_view text, size_t& pos) {
  auto span = json::scanValue(text, pos);
  if (!span) return false;
  pos = span->end;
  return true;
}

// A text member; null leaves `out` as it is.
bool readText(std::string_view text, size_t& pos, std::string& out) {
  skipSpace(text, pos);
  if (pos < text.size() && text[pos] == '"') {
    auto decoded = json::decodeString(text, pos);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
  }
  return consumeWord(text, pos, "null");
}

// A text member that is only checked, not kept.
bool skipText(std::string_view text, size_t& pos) {
  skipSpace(text, pos);
  if (pos < text.size() && text[pos] == '"') return skipValue(text, pos);
  return consumeWord(text, pos, "null");
}

// A boolean member; null leaves `out` as it is.
bool readBool(std::string_view text, size_t& pos, bool& out) {
  skipSpace(text, pos);
  if (consumeWord(text, pos, "true")) {
    out = true;
    return true;
  }
  if (consumeWord(text, pos, "false")) {
    out = false;
    return true;
  }
  return consumeWord(text, pos, "null");
}

// Walks the object at `pos` (a null counts as an object without members). `onMember` gets
// each key with `pos` at its value, and must move `pos` past the value.
template <class OnMember>
bool readObject(std::string_view text, size_t& pos, OnMember&& onMember) {
  skipSpace(text, pos);
  if (consumeWord(text, pos, "null")) return true;
  if (pos >= text.size() || text[pos] != '{') return false;
  ++pos;
  skipSpace(text, pos);
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
    return true;
  }
  while (true) {
    skipSpace(text, pos);
    if (pos >= text.size() || text[pos] != '"') return false;
    auto key = json::decodeString(text, pos);
    if (!key) return false;
    skipSpace(text, pos);
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    if (!onMember(std::string_view(*key))) return false;
    skipSpace(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == '}') {
      ++pos;
      return true;
    }
    if (text[pos] != ',') return false;
    ++pos;
  }
}

bool atEnd(std::string_view text, size_t& pos) {
  skipSpace(text, pos);
  return pos == text.size();
}

bool readChunkData(std::string_view text, size_t& pos, StreamChunk& chunk) {
  return readObject(text, pos, [&](std::string_view key) {
    if (key == "chain_id") return readText(text, pos, chunk.chainId);
    if (key == "content") return readText(text, pos, chunk.content);
    if (key == "reasoning") return readText(text, pos, chunk.reasoning);
    if (key == "done") return readBool(text, pos, chunk.done);
    if (key == "finish_reason") return readText(text, pos, chunk.finishReason);
    return skipValue(text, pos);
  });
}

}  // namespace

std::optional<StreamChunk> decodeStreamChunk(std::string_view params) {
  StreamChunk chunk;
  size_t pos = 0;
  const bool ok = readObject(params, pos, [&](std::string_view key) {
    if (key == "subscription_id") return skipText(params, pos);
    if (key != "event") return skipValue(params, pos);
    return readObject(params, pos, [&](std::string_view member) {
      if (member == "type") return readText(params, pos, chunk.type);
      if (member == "data") return readChunkData(params, pos, chunk);
      return skipValue(params, pos);
    });
  });
  if (!ok || !atEnd(params, pos)) return std::nullopt;
  return chunk;
}

std::optional<nlohmann::json> startEventData(std::string_view params) {
  std::string type;
  std::string_view data;  // the object's text; empty when absent or null
  size_t pos = 0;
  const bool ok = readObject(params, pos, [&](std::string_view key) {
    if (key != "event") return skipValue(params, pos);
    return readObject(params, pos, [&](std::string_view member) {
      if (member == "type") return readText(params, pos, type);
      if (member != "data") return skipValue(params, pos);
      skipSpace(params, pos);
      if (consumeWord(params, pos, "null")) {
        data = {};
        return true;
      }
      if (pos >= params.size() || params[pos] != '{') return false;
      const size_t begin = pos;
      if (!skipValue(params, pos)) return false;
      data = params.substr(begin, pos - begin);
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
