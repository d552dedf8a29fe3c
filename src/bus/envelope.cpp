#include "bus/envelope.h"

#include "common/json/json_members.h"
#include "common/json/json_text.h"

namespace orvane {
namespace {

// Starts with a comma, so it must follow a member already written; "jsonrpc", always first,
// guarantees that. The name goes out unescaped, which suits the fixed names passed here.
void appendMember(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

// The envelope's top-level members; values below them are scanned, not built.
class EnvelopeReader {
 public:
  explicit EnvelopeReader(std::string_view text) : text_(text) {}

  // Leading and trailing white space is allowed, anything else after the value is not: "{} x"
  // fails in finish() with offset 3.
  Result<Envelope> read() {
    Envelope env;
    size_t pos = skipSpace(0);
    // null decodes to an empty envelope, which is dropped
    if (text_.substr(pos, 4) == "null") return finish(env, pos + 4);
    json::MemberReader members(text_, pos);
    while (members.next()) {
      if (auto status = readMember(members, env); !status) return status.error();
    }
    // The loop ends both at the end of the object and at malformed JSON, so the reader's error has
    // to be looked at before the envelope is accepted.
    if (const Error* error = members.error()) return *error;
    return finish(env, members.pos());
  }

 private:
  // A repeated member overwrites the earlier one, so the last wins. An unknown key returns success
  // with its value untouched, leaving the member reader to step past it.
  static Status readMember(json::MemberReader& members, Envelope& env) {
    const std::string_view key = members.key();
    if (key == "jsonrpc") return readText(members, key, env.JSONRPC);
    if (key == "id") return readText(members, key, env.ID);
    if (key == "reply_to") return readText(members, key, env.ReplyTo);
    if (key == "kind") return readText(members, key, env.Kind);
    if (key == "method") return readText(members, key, env.Method);
    if (key == "result") return readRaw(members, env.Result);
    if (key == "params") return readRaw(members, env.Params);
    if (key == "meta") return readRaw(members, env.Meta);
    if (key == "one_way") return readBool(members, key, env.OneWay);
    if (key == "error") return readError(members, env.Error);
    return {};
  }

  static Status readText(json::MemberReader& members, std::string_view key, std::string& field) {
    if (members.takeWord("null")) {
      field.clear();
      return {};
    }
    if (members.peek() != '"') return typeMismatch(key, "string");
    std::string decoded;
    auto s = members.textView(decoded);
    if (!s) return s.error();
    field.assign(*s);
    return {};
  }

  static Status readBool(json::MemberReader& members, std::string_view key, bool& field) {
    if (members.takeWord("null")) {
      field = false;
    } else if (members.takeWord("true")) {
      field = true;
    } else if (members.takeWord("false")) {
      field = false;
    } else {
      return typeMismatch(key, "boolean");
    }
    return {};
  }

  // Scans the value only to find where it ends and keeps its JSON text as it stands; no type is
  // checked, so an object, array or number is accepted alike.
  static Status readRaw(json::MemberReader& members, RawJson& field) {
    auto span = members.scan();
    if (!span) return span.error();
    field = RawJson::fromScanned(members.whole(), *span);
    return {};
  }

  // Fills a fresh error and stores it only once the whole object has been read, so a repeated
  // "error" replaces the earlier one entirely and does not merge with it.
  static Status readError(json::MemberReader& members, std::optional<EnvelopeError>& field) {
    if (members.takeWord("null")) {
      field.reset();
      return {};
    }
    if (members.peek() != '{') return typeMismatch("error", "object");
    EnvelopeError error;
    // The inner reader works on the same whole text, starting at this value, so its positions can
    // be handed straight back to the outer reader.
    json::MemberReader inner(members.whole(), members.valuePos());
    while (inner.next()) {
      const std::string_view key = inner.key();
      Status status;
      if (key == "code") {
        status = readText(inner, "error.code", error.Code);
      } else if (key == "message") {
        status = readText(inner, "error.message", error.Message);
      } else if (key == "retryable") {
        status = readBool(inner, "error.retryable", error.Retryable);
      }
      if (!status) return status;
    }
    if (const Error* malformed = inner.error()) return *malformed;
    // Moves the outer reader past the object that the inner one consumed; without this it would
    // still stand at the start of the value.
    members.moveTo(inner.pos());
    field = std::move(error);
    return {};
  }

  Result<Envelope> finish(Envelope& env, size_t pos) {
    pos = skipSpace(pos);
    if (pos != text_.size()) {
      return Error("invalid JSON: trailing data at offset " + std::to_string(pos));
    }
    // The move is needed because env is a reference: returning it plainly would copy every member.
    return std::move(env);
  }

  size_t skipSpace(size_t pos) const {
    while (pos < text_.size() &&
           (text_[pos] == ' ' || text_[pos] == '\t' || text_[pos] == '\n' || text_[pos] == '\r')) {
      ++pos;
    }
    return pos;
  }

  static Error typeMismatch(std::string_view key, std::string_view want) {
    return Error("envelope member \"" + std::string(key) + "\" is not a " + std::string(want));
  }

  std::string_view text_;
};

// Writes the envelope's text to `out`; with `rawLength`, raw members are counted there
// instead of written.
void writeEnvelope(std::string& out, const Envelope& env, size_t* rawLength) {
  out += "{\"jsonrpc\":";
  json::appendString(out, env.JSONRPC);
  const auto text = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    appendMember(out, name);
    json::appendString(out, value);
  };
  // When measuring, the member's name and punctuation still go to `out` and only the value is
  // counted. An EVENT envelope with "2.0" and params {} leaves 42 bytes in `out` and counts 2, for
  // a text of 44.
  const auto raw = [&](std::string_view name, const RawJson& value) {
    if (value.empty()) return;
    appendMember(out, name);
    if (rawLength) {
      *rawLength += value.text().size();
    } else {
      out += value.text();
    }
  };
  text("id", env.ID);
  text("reply_to", env.ReplyTo);
  appendMember(out, "kind");
  json::appendString(out, env.Kind);
  text("method", env.Method);
  raw("result", env.Result);
  if (env.Error) {
    appendMember(out, "error");
    out += "{\"code\":";
    json::appendString(out, env.Error->Code);
    out += ",\"message\":";
    json::appendString(out, env.Error->Message);
    out += env.Error->Retryable ? ",\"retryable\":true}" : ",\"retryable\":false}";
  }
  raw("params", env.Params);
  if (env.OneWay) out += ",\"one_way\":true";
  raw("meta", env.Meta);
  out += '}';
}

}  // namespace

// Appends after whatever `out` already holds, which lets a frame put its header first. The
// reservation is an estimate: escaping or an error member can exceed it, and the string then
// simply grows.
void appendEnvelope(std::string& out, const Envelope& env) {
  out.reserve(out.size() + 64 + env.ID.size() + env.Method.size() + env.Result.text().size() +
              env.Params.text().size() + env.Meta.text().size());
  writeEnvelope(out, env, nullptr);
}

// The text members are really written, since escaping can change their length.
size_t envelopeTextSize(const Envelope& env) {
  std::string skeleton;
  size_t rawLength = 0;
  writeEnvelope(skeleton, env, &rawLength);
  return skeleton.size() + rawLength;
}

// The reader only views `text`, so the text must stay valid until this returns.
Result<Envelope> decodeEnvelope(std::string_view text) {
  return EnvelopeReader(text).read();
}

nlohmann::json errorToJson(const EnvelopeError& error) {
  return {{"code", error.Code}, {"message", error.Message}, {"retryable", error.Retryable}};
}

Envelope newRequest(std::string id, std::string method, RawJson params) {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = std::move(id);
  env.Kind = kind::request;
  env.Method = std::move(method);
  env.Params = std::move(params);
  return env;
}

Envelope newResponse(std::string id, const nlohmann::json& result) {
  return newResponse(std::move(id), rawJSON(result));
}

Envelope newResponse(std::string id, RawJson result) {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = std::move(id);
  env.Kind = kind::response;
  env.Result = std::move(result);
  return env;
}

// The error is always marked as not retryable; a caller that wants otherwise must set the flag on
// the result.
Envelope newError(std::string id, std::string code, std::string message) {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = std::move(id);
  env.Kind = kind::error;
  env.Error = EnvelopeError{std::move(code), std::move(message), false};
  return env;
}

RawJson rawJSON(const nlohmann::json& value) {
  return RawJson::of(value);
}

}  // namespace orvane
