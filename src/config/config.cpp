#include "config/config.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/json_text.h"
#include "common/log/logger.h"

namespace orvane {
namespace {

// The secrets of the current configuration are masked in every log record.
void protectSecrets(const Config& config) {
  std::vector<std::string> secrets = proxySecrets(config.ProxyURL, config.ProxyEnv);
  secrets.push_back(config.HostToken);
  secrets.push_back(config.UploadPassword);
  log::setSecrets(std::move(secrets));
}

// An empty string counts as absent, so an update can replace a text but not clear it.
void applyText(const nlohmann::json& keys, const char* key, std::string& field) {
  auto it = keys.find(key);
  if (it == keys.end() || !it->is_string()) return;
  const auto& value = it->get_ref<const std::string&>();
  if (!value.empty()) field = value;
}

// Whole seconds, cut toward zero, as a duration; too large a count is clamped to the
// largest duration rather than overflowing.
std::chrono::nanoseconds wholeSeconds(double seconds) {
  // The integer division gives 9223372036, the most whole seconds that fit in 64-bit nanoseconds.
  // So 2.9 becomes 2 s, while 9223372037 is clamped; the check must precede the cast, which is
  // undefined for a double out of range.
  constexpr double kMaxSeconds =
      static_cast<double>(std::numeric_limits<int64_t>::max() / 1'000'000'000);
  const double whole = std::trunc(seconds);
  if (whole > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<int64_t>(whole));
}

// Zero and negative numbers leave `field` as it is, like a missing key or a number written as a
// string.
void applySeconds(const nlohmann::json& keys, const char* key, std::chrono::nanoseconds& field) {
  auto it = keys.find(key);
  if (it == keys.end() || !it->is_number()) return;
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    if (value > 0) field = wholeSeconds(static_cast<double>(value));
    return;
  }
  const double value = it->get<double>();
  if (value > 0) field = wholeSeconds(value);
}

// "new_config" wins over "config" when both wrap an object; only one level is unwrapped.
const nlohmann::json& keysOf(const nlohmann::json& root) {
  // A wrapper that isn't an object is passed over, so a null "new_config" still lets "config"
  // count. Once a wrapper is chosen, keys beside it are ignored. The result refers into `root`,
  // which must outlive it.
  for (const char* wrapper : {"new_config", "config"}) {
    auto it = root.find(wrapper);
    if (it != root.end() && it->is_object()) return *it;
  }
  return root;
}

}  // namespace

std::string envOrDefault(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

Config configFromEnvironment() {
  Config config;
  config.HostWSURL = envOrDefault("CONNECTOR_HOST_WS_URL", "");
  const char* token = std::getenv("CONNECTOR_HOST_TOKEN");
  // getenv gives null for an unset variable, and a std::string can't be made from that.
  config.HostToken = token ? token : "";
  config.ProxyEnv = ProxyEnvironment::fromProcess();
  return config;
}

ConfigStore::ConfigStore(Config initial) : config_(std::move(initial)) {
  // Reads `config_`, since `initial` has been moved from by now.
  protectSecrets(config_);
}

void ConfigStore::update(std::string_view rawJson) {
  auto parsed = json::parse(rawJson);
  // A JSON null acts as an empty object: no setting changes, and the update is still logged as
  // done.
  if (parsed && parsed->is_null()) parsed = nlohmann::json::object();
  if (!parsed || !parsed->is_object()) {
    log::warn("config parse error", {{"err", parsed ? std::string("config is not a JSON object")
                                                    : parsed.error().text()}});
    return;
  }
  const nlohmann::json& keys = keysOf(*parsed);

  // Starts from the current values, so keys left out keep them. ProxyEnv has no key here and stays
  // as the process environment gave it.
  Config next = config_;
  applyText(keys, "host_ws_url", next.HostWSURL);
  applyText(keys, "host_token", next.HostToken);
  applySeconds(keys, "idle_threshold_seconds", next.IdleThreshold);
  applySeconds(keys, "check_interval_seconds", next.CheckInterval);
  applyText(keys, "upload_url", next.UploadURL);
  applyText(keys, "upload_password", next.UploadPassword);
  applyText(keys, "proxy_url", next.ProxyURL);
  applyText(keys, "ca_file", next.CAFile);
  config_ = std::move(next);
  protectSecrets(config_);

  // Logs only whether each value is set, not the value itself.
  log::info("config updated", {{"host_ws_url_set", !config_.HostWSURL.empty()},
                               {"has_token", !config_.HostToken.empty()},
                               {"upload_url_set", !config_.UploadURL.empty()}});
}

}  // namespace orvane
