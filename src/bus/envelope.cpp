#include "bus/envelope.h"

#include "common/json_text.h"

namespace orvane {
namespace {

void appendMember(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

// A small reader over the envelope's top-level object; values below it are scanned, not built.
class EnvelopeReader {
 public:
  explicit EnvelopeReader(std::string_view text) : text_(text) {}

  Result<Envelope> read() {
    Envelope env;
    skipSpace();
    if (takeNull()) return finish(env);  // null decodes to an empty envelope, which is dropped
    if (!consume('{')) return unexpected("expected an object");
    if (auto status = readMembers([&](const std::string& key) { return readMember(key, env); });
        !status) {
      return status.error();
    }
    return finish(env);
  }

 private:
  Status readMember(const std::string& key, Envelope& env) {
    if (key == "jsonrpc") return readText(key, env.JSONRPC);
    if (key == "id") return readText(key, env.ID);
    if (key == "reply_to") return readText(key, env.ReplyTo);
    if (key == "kind") return readText(key, env.Kind);
    if (key == "method") return readText(key, env.Method);
    if (key == "result") return readRaw(env.Result);
    if (key == "params") return readRaw(env.Params);
    if (key == "meta") return readRaw(env.Meta);
    if (key == "one_way") return readBool(key, env.OneWay);
    if (key == "error") return readError(env.Error);
    return skipValue();
  }

  Status readText(std::string_view key, std::string& field) {
    if (takeNull()) {
      field.clear();
      return {};
    }
    if (peek() != '"') return typeMismatch(key, "string");
    auto s = json::decodeString(text_, pos_);
    if (!s) return s.error();
    field = std::move(*s);
    return {};
  }

  Status readBool(std::string_view key, bool& field) {
    if (takeNull()) {
      field = false;
      return {};
    }
    if (takeWord("true")) {
      field = true;
    } else if (takeWord("false")) {
      field = false;
    } else {
      return typeMismatch(key, "boolean");
    }
    return {};
  }

  Status readRaw(RawJson& field) {
    auto span = json::scanValue(text_, pos_);
    if (!span) return span.error();
    pos_ = span->end;
    field = RawJson::fromScanned(text_, *span);
    return {};
  }

  Status readError(std::optional<EnvelopeError>& field) {
    if (takeNull()) {
      field.reset();
      return {};
    }
    if (!consume('{')) return typeMismatch("error", "object");
    EnvelopeError error;
    auto status = readMembers([&](const std::string& key) -> Status {
      if (key == "code") return readText("error.code", error.Code);
      if (key == "message") return readText("error.message", error.Message);
      if (key == "retryable") return readBool("error.retryable", error.Retryable);
      return skipValue();
    });
    if (!status) return status;
    field = std::move(error);
    return {};
  }

  // Reads the members of an object whose '{' has been consumed, through its '}'.
  template <class ReadMember>
  Status readMembers(ReadMember readMember) {
    skipSpace();
    if (consume('}')) return {};
    while (true) {
      skipSpace();
      auto key = json::decodeString(text_, pos_);
      if (!key) return key.error();
      skipSpace();
      if (!consume(':')) return unexpected("expected ':'");
      skipSpace();
      if (auto status = readMember(*key); !status) return status;
      skipSpace();
      if (consume(',')) continue;
      if (consume('}')) return {};
      return unexpected("expected ',' or '}'");
    }
  }

  Status skipValue() {
    auto span = json::scanValue(text_, pos_);
    if (!span) return span.error();
    pos_ = span->end;
    return {};
  }

  Result<Envelope> finish(Envelope& env) {
    skipSpace();
    if (pos_ != text_.size()) return unexpected("trailing data");
    return std::move(env);
  }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool takeWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool takeNull() { return takeWord("null"); }

  Error unexpected(std::string_view what) const {
    if (pos_ >= text_.size()) return Error("invalid JSON: unexpected end of input");
    return Error("invalid JSON: " + std::string(what) + " at offset " + std::to_string(pos_));
  }
  Error typeMismatch(std::string_view key, std::string_view want) const {
    return Error("envelope member \"" + std::string(key) + "\" is not a " + std::string(want));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string encodeEnvelope(const Envelope& env) {
  std::string out;
  appendEnvelope(out, env);
  return out;
}

namespace {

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

void appendEnvelope(std::string& out, const Envelope& env) {
  out.reserve(out.size() + 64 + env.ID.size() + env.Method.size() + env.Result.text().size() +
              env.Params.text().size() + env.Meta.text().size());
  writeEnvelope(out, env, nullptr);
}

size_t envelopeTextSize(const Envelope& env) {
  std::string skeleton;
  size_t rawLength = 0;
  writeEnvelope(skeleton, env, &rawLength);
  return skeleton.size() + rawLength;
}

Result<Envelope> decodeEnvelope(std::string_view text) {
  return EnvelopeReader(text).read();
}

nlohmann::json errorToJson(const EnvelopeError& error) {
  return {{"code", error.Code}, {"message", error.Message}, {"retryable", error.Retryable}};
}

Envelope newResponse(std::string id, const nlohmann::json& result) {
  Envelope env;
  env.JSONRPC = "2.0";
  env.ID = std::move(id);
  env.Kind = kind::response;
  env.Result = rawJSON(result);
  return env;
}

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
