// How the cloud host's services are reached, as the configuration has it at the moment of a
// dial or an upload: the proxy setting and the environment it falls back on, and the extra
// authority to trust. Both links are handed the same settings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/proxy_choice.h"

namespace orvane {

// Addresses given for names (IP literals, in the order they are to be tried), used instead of
// asking the system's resolver, as curl's --resolve does. No configuration key sets it: tests
// name a service or a proxy whose first address never answers with it.
using PinnedAddresses = std::map<std::string, std::vector<std::string>, std::less<>>;

struct NetworkSettings {
  std::string proxyUrl;  // "proxy_url": empty (the environment decides), "direct", or a URL
  std::string caFile;    // "ca_file": a PEM bundle trusted beside the default paths
  ProxyEnvironment environment;
  PinnedAddresses pinned = {};
};

}  // namespace orvane
