#include "support/real_socks_proxy.h"

#include <vector>

namespace orvane::test {

RealSocksProxy::RealSocksProxy(const Credentials& required)
    : process_(
          "/usr/bin/microsocks",
          [required](uint16_t port) {
            std::vector<std::string> arguments = {"-i", "127.0.0.1", "-p", std::to_string(port)};
            if (!required.user.empty()) {
              arguments.insert(arguments.end(), {"-u", required.user, "-P", required.password});
            }
            return arguments;
          },
          dir_.path() / "output", "scripts/install-deps.sh installs microsocks") {}

std::string RealSocksProxy::url(const std::string& scheme, const std::string& user,
                                const std::string& password) const {
  std::string text = scheme + "://";
  if (!user.empty()) text += user + ":" + password + "@";
  return text + hostPort();
}

}  // namespace orvane::test
