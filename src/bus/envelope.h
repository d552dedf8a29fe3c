// The message record of the plugin bus and its JSON form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json/raw_json.h"

namespace orvane {

struct EnvelopeError {
  std::string Code;
  std::string Message;
  bool Retryable = false;

  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

// Fields in the order their members are written. Text members are left out when empty,
// raw members when empty, "error" when absent, "one_way" when false; "jsonrpc" and "kind"
// are always written.
struct Envelope {
  std::string JSONRPC;
  std::string ID;
  std::string ReplyTo;
  std::string Kind;
  std::string Method;
  RawJson Result;
  std::optional<EnvelopeError> Error;
  RawJson Params;
  bool OneWay = false;
  RawJson Meta;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

namespace kind {
inline constexpr std::string_view request = "REQUEST";
inline constexpr std::string_view response = "RESPONSE";
inline constexpr std::string_view error = "ERROR";
inline constexpr std::string_view event = "EVENT";
}  // namespace kind

// Appends the envelope's JSON text: compact, members in field order.
void appendEnvelope(std::string& out, const Envelope& envelope);
// The length of that text, found without copying the raw members.
size_t envelopeTextSize(const Envelope& envelope);

// Reads an envelope from its JSON text. Unknown members are ignored; a member of the
// wrong JSON type makes the whole envelope unreadable; null counts as absent.
Result<Envelope> decodeEnvelope(std::string_view text);

// The JSON object form of an error, as it also travels to the cloud host.
nlohmann::json errorToJson(const EnvelopeError& error);

// The one builder of each kind of envelope the connector makes.
Envelope newRequest(std::string id, std::string method, RawJson params);
Envelope newResponse(std::string id, const nlohmann::json& result);
Envelope newResponse(std::string id, RawJson result);
Envelope newError(std::string id, std::string code, std::string message);
RawJson rawJSON(const nlohmann::json& value);

}  // namespace orvane
