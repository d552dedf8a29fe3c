// `orvane-devhost serve`: only the cloud host and its upload service, for a connector that a
// real agent host starts. It prints where to point the connector, answers pings and every
// "kb." request, stores uploads, shows both wires as they pass and, on request, records
// them. Lines typed on standard input send requests to the connector ("METHOD {params}"),
// "ping" or "drop". It runs until SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace orvane::devhost {

struct ServeOptions {
  bool tls = false;
  uint16_t port = 0;            // 0 = an ephemeral port
  uint16_t uploadPort = 0;      // likewise
  std::filesystem::path store;  // where uploads go; "" = a private folder under /tmp
  std::string recordPath;
  bool colour = false;
};

int runServe(const ServeOptions& options, std::ostream& out);

}  // namespace orvane::devhost
