// The connector's configuration: built-in defaults, two environment variables, then
// objects that the plugin bus sends. Kept in memory only; readers take copies.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvane {

struct Config {
  std::string HostWSURL;
  std::string HostToken;
  std::chrono::nanoseconds IdleThreshold = std::chrono::seconds(300);
  std::chrono::nanoseconds CheckInterval = std::chrono::seconds(30);
  std::string UploadURL;
  std::string UploadPassword;

  friend bool operator==(const Config&, const Config&) = default;
};

// The variable's value when it is set and not empty, else `fallback`.
std::string envOrDefault(const char* name, std::string_view fallback);

// Resets the configuration to the defaults and takes the cloud-host address and token from
// CONNECTOR_HOST_WS_URL and CONNECTOR_HOST_TOKEN. Runs once at start, before any task.
void initConfigFromEnvironment();

// Applies a configuration object (JSON text) to the configuration; the outcome shows in the log.
void updateConfig(std::string_view rawJson);

// A copy of the whole configuration.
Config currentConfig();

}  // namespace orvane
