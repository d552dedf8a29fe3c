#include "bus/hello.h"

#include "bus/envelope.h"

namespace orvane {
namespace {

// What the bus has always been told in the hello; not the build's version (common/version.h),
// and not the one of the answer to the bus's own hello either.
constexpr std::string_view kHelloVersion = "0.2.3";

}  // namespace

RawJson helloParams() {
  return rawJSON({
      {"plugin_id", "orvane-cloud-connector"},
      {"name", "Orvane Cloud Connector"},
      {"version", kHelloVersion},
      {"protocol_version", 1},
      {"transport", "stdio"},
      {"caps_want", nlohmann::json::array()},
      {"caps_provides", nlohmann::json::array()},
  });
}

}  // namespace orvane
