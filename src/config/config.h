// The connector's configuration: built-in defaults, two environment variables, then
// objects that the plugin bus sends. Kept in memory only, in the store the process owns;
// readers take copies.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/network_settings.h"
#include "net/proxy_choice.h"

namespace orvane {

struct Config {
  std::string HostWSURL;
  std::string HostToken;
  std::chrono::nanoseconds IdleThreshold = std::chrono::seconds(300);
  std::chrono::nanoseconds CheckInterval = std::chrono::seconds(30);
  std::string UploadURL;
  std::string UploadPassword;
  // The HTTP proxy of both links: empty leaves it to the environment's variables, "direct"
  // means none, anything else is the proxy's URL.
  std::string ProxyURL;
  // A PEM bundle of authorities that both links trust beside the default ones.
  std::string CAFile;
  // The proxy variables as the process found them at start.
  ProxyEnvironment ProxyEnv;

  // Whether the cloud host can be dialled: an address and a token are both set.
  bool cloudConfigured() const { return !HostWSURL.empty() && !HostToken.empty(); }

  // How both links reach the cloud host's services under this configuration.
  NetworkSettings network() const { return {ProxyURL, CAFile, ProxyEnv}; }

  friend bool operator==(const Config&, const Config&) = default;
};

// The variable's value when it is set and not empty, else `fallback`.
std::string envOrDefault(const char* name, std::string_view fallback);

// The defaults, with the cloud-host address and token from CONNECTOR_HOST_WS_URL and
// CONNECTOR_HOST_TOKEN and the proxy variables. Read once at start, before any task.
Config configFromEnvironment();

// The configuration in force. Only the event-loop thread touches it: updates come from the
// stdio loop, readers copy.
class ConfigStore {
 public:
  // The secrets of `initial` are masked in every log record from here on.
  explicit ConfigStore(Config initial = {});

  // Applies a configuration object (JSON text); the outcome shows in the log.
  void update(std::string_view rawJson);

  // A copy of the whole configuration.
  Config current() const { return config_; }

 private:
  Config config_;
};

}  // namespace orvane
