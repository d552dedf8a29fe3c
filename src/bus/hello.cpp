#include "bus/hello.h"

#include "common/version.h"

namespace orvane {

Envelope helloRequest() {
  Envelope hello;
  hello.JSONRPC = "2.0";
  hello.ID = kHelloId;
  hello.Kind = kind::request;
  hello.Method = "system.hello";
  hello.Params = rawJSON({
      {"plugin_id", "orvane-cloud-connector"},
      {"name", "Orvane Cloud Connector"},
      {"version", kVersion},
      {"protocol_version", 1},
      {"transport", "stdio"},
      {"caps_want", nlohmann::json::array()},
      {"caps_provides", nlohmann::json::array()},
  });
  return hello;
}

}  // namespace orvane
