// What the read loop makes of one inbound cloud-host message, decided from its text alone,
// so that every decision on a peer's bytes can be checked without a connection.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud_link.h"
#include "common/error.h"
#include "common/json/lifted_json.h"

namespace orvane {

struct CloudMessage {
  enum class Kind { request, response, ping, ignored };

  Kind kind = Kind::ignored;
  std::string kindText;     // "kind" as read: empty when missing or not text
  CloudRequest request;     // a request, ready for the relay
  std::string reqID;        // a response: the waiter it is for; empty means nobody
  json::LiftedValue whole;  // a response: the whole message, as the waiter reads it
};

// Reads the first JSON value of a message and ignores what follows it. A value that is not
// an object ends the connection, so it is an error; a JSON null counts as an empty object.
// The base64 texts that `lift` picks (a file's, inline or downloaded) stay in the message,
// which the request's params or the response then hold: the message is held once, and the
// tree of the rest is all that is built.
Result<CloudMessage> readCloudMessage(std::string text, const json::LiftRule& lift = {});

// Trims white space at both ends (Unicode's, as everywhere a peer's text is trimmed), then
// removes one leading "chains.".
std::string normalizeMethod(std::string_view method);

}  // namespace orvane
