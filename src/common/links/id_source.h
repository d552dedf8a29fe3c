// Ids for the connector's own requests on both links ("host-" toward the bus, "kb-" toward
// the cloud host): the prefix and a decimal number, the Unix time in nanoseconds, or one more
// than the last id when the clock has not moved on, so that ids never repeat and calls
// waiting at the same time never share an entry of a reply table. Used on the event-loop
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class IdSource {
 public:
  IdSource() = default;
  IdSource(const IdSource&) = delete;
  IdSource& operator=(const IdSource&) = delete;

  std::string next(std::string_view prefix);

 private:
  int64_t last_ = 0;
};

}  // namespace orvane
