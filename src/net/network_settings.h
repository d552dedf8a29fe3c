// How the cloud host's services are reached, as the configuration has it at the moment of a
// dial or an upload: the proxy setting and the environment it falls back on, and the extra
// authority to trust. Both links are handed the same settings.
#pragma once

#include <string>

#include "net/proxy_choice.h"

namespace orvane {

struct NetworkSettings {
  std::string proxyUrl;  // "proxy_url": empty (the environment decides), "direct", or a URL
  std::string caFile;    // "ca_file": a PEM bundle trusted beside the default paths
  ProxyEnvironment environment;
};

}  // namespace orvane
