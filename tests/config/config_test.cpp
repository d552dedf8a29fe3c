#include "config/config.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/logger.h"
#include "support/scoped_env.h"

namespace orvane {
namespace {

using test::ScopedEnv;

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr const char* kUrlVar = "CONNECTOR_HOST_WS_URL";
constexpr const char* kTokenVar = "CONNECTOR_HOST_TOKEN";

const char* const kBase =
    R"({"host_ws_url":"wss://base.example/ws","host_token":"base-token-7c1e",)"
    R"("upload_url":"https://base.example/up","upload_password":"base-pw-93ab"})";

Config baseConfig() {
  Config c;
  c.HostWSURL = "wss://base.example/ws";
  c.HostToken = "base-token-7c1e";
  c.UploadURL = "https://base.example/up";
  c.UploadPassword = "base-pw-93ab";
  return c;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_.emplace(kUrlVar, std::nullopt);
    token_.emplace(kTokenVar, std::nullopt);
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
    startFromEnvironment();
  }
  void TearDown() override {
    url_.reset();
    token_.reset();
    log::setSink(nullptr);
    log::setSecrets({});
  }

  // A store as the process starts one: the defaults and the environment.
  void startFromEnvironment() { store = ConfigStore(configFromEnvironment()); }

  // Starts from the base record with an empty log.
  void resetToBase() {
    startFromEnvironment();
    store.update(kBase);
    ASSERT_EQ(store.current(), baseConfig());
    lines.clear();
  }

  void expectNoSecretLogged() const {
    for (const auto& line : lines) {
      for (const char* secret : {"base-token-7c1e", "base-pw-93ab", "env-token-5d2f",
                                 "new-token-2b8a", "new-pw-61fd", "proxy-pw-77"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }

  std::optional<ScopedEnv> url_;
  std::optional<ScopedEnv> token_;
  std::vector<std::string> lines;
  ConfigStore store;
};

TEST_F(ConfigTest, UpdateTable) {
  enum Outcome { updated, parseError };
  struct Case {
    std::string input;
    Outcome outcome;
    void (*change)(Config&);
  };
  const auto same = [](Config&) {};
  const Case cases[] = {
      // Wrapping: one level, "new_config" before "config", only objects unwrap.
      {R"({"new_config":{"idle_threshold_seconds":120}})", updated,
       [](Config& c) { c.IdleThreshold = seconds(120); }},
      {R"({"config":{"idle_threshold_seconds":120}})", updated,
       [](Config& c) { c.IdleThreshold = seconds(120); }},
      {R"({"new_config":"x","config":{"idle_threshold_seconds":120}})", updated,
       [](Config& c) { c.IdleThreshold = seconds(120); }},
      {R"({"new_config":{"idle_threshold_seconds":120},"config":{"check_interval_seconds":7}})",
       updated, [](Config& c) { c.IdleThreshold = seconds(120); }},
      {R"({"config":{"check_interval_seconds":7},"idle_threshold_seconds":120})", updated,
       [](Config& c) { c.CheckInterval = seconds(7); }},
      {R"({"new_config":{"config":{"idle_threshold_seconds":120}}})", updated, same},
      {R"({"config":null,"idle_threshold_seconds":120})", updated,
       [](Config& c) { c.IdleThreshold = seconds(120); }},
      // Numbers: greater than zero, cut toward zero, then scaled.
      {R"({"check_interval_seconds":"60"})", updated, same},
      {R"({"idle_threshold_seconds":true,"check_interval_seconds":null})", updated, same},
      {R"({"idle_threshold_seconds":0})", updated, same},
      {R"({"idle_threshold_seconds":-5})", updated, same},
      {R"({"idle_threshold_seconds":-0.5})", updated, same},
      {R"({"idle_threshold_seconds":59.9})", updated,
       [](Config& c) { c.IdleThreshold = seconds(59); }},
      {R"({"check_interval_seconds":2.9})", updated,
       [](Config& c) { c.CheckInterval = seconds(2); }},
      {R"({"idle_threshold_seconds":0.5,"check_interval_seconds":1e-300})", updated,
       [](Config& c) { c.IdleThreshold = c.CheckInterval = nanoseconds(0); }},
      {R"({"idle_threshold_seconds":1E2})", updated,
       [](Config& c) { c.IdleThreshold = seconds(100); }},
      {R"({"idle_threshold_seconds":9223372036})", updated,
       [](Config& c) { c.IdleThreshold = seconds(9'223'372'036); }},
      {R"({"idle_threshold_seconds":9223372037})", updated,
       [](Config& c) { c.IdleThreshold = nanoseconds::max(); }},
      {R"({"idle_threshold_seconds":1e300})", updated,
       [](Config& c) { c.IdleThreshold = nanoseconds::max(); }},
      {R"({"check_interval_seconds":18446744073709551615})", updated,
       [](Config& c) { c.CheckInterval = nanoseconds::max(); }},
      // Texts: any non-empty string replaces, nothing else does.
      {R"({"host_token":""})", updated, same},
      {R"({"host_ws_url":"","upload_url":"","upload_password":""})", updated, same},
      {R"({"host_ws_url":5,"host_token":null,"upload_url":["u"],"upload_password":{}})", updated,
       same},
      {R"({"host_token":"new-token-2b8a","upload_password":"new-pw-61fd"})", updated,
       [](Config& c) {
         c.HostToken = "new-token-2b8a";
         c.UploadPassword = "new-pw-61fd";
       }},
      {R"({"host_ws_url":"ws://h:1/x","upload_url":"http://u"})", updated,
       [](Config& c) {
         c.HostWSURL = "ws://h:1/x";
         c.UploadURL = "http://u";
       }},
      {R"({"proxy_url":"http://p.example:3128","ca_file":"/etc/orvane/ca.pem"})", updated,
       [](Config& c) {
         c.ProxyURL = "http://p.example:3128";
         c.CAFile = "/etc/orvane/ca.pem";
       }},
      {R"({"proxy_url":"","ca_file":"","proxy_url ":"direct"})", updated, same},
      {R"({"unknown":1,"HostToken":"x","Host_Token":"y"})", updated, same},
      {"null", updated, same},
      {" \n{ } ", updated, same},
      // Not an object: nothing changes.
      {"", parseError, same},
      {"   ", parseError, same},
      {"[]", parseError, same},
      {R"([{"idle_threshold_seconds":5}])", parseError, same},
      {R"("new-token-2b8a")", parseError, same},
      {"42", parseError, same},
      {R"({"host_token":"new-token-2b8a",)", parseError, same},
      {R"({"idle_threshold_seconds":5} {})", parseError, same},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    resetToBase();
    Config want = baseConfig();
    c.change(want);
    store.update(c.input);
    const Config got = store.current();
    EXPECT_EQ(got.IdleThreshold.count(), want.IdleThreshold.count());
    EXPECT_EQ(got.CheckInterval.count(), want.CheckInterval.count());
    EXPECT_EQ(got, want);

    ASSERT_EQ(lines.size(), 1u);
    if (c.outcome == updated) {
      EXPECT_NE(lines[0].find(" level=INFO msg=\"config updated\" "), std::string::npos)
          << lines[0];
    } else {
      EXPECT_NE(lines[0].find(" level=WARN msg=\"config parse error\" err="), std::string::npos)
          << lines[0];
      EXPECT_EQ(lines[0].find(" err=\"\""), std::string::npos) << lines[0];
    }
    expectNoSecretLogged();
  }
}

TEST_F(ConfigTest, UpdatedRecordDescribesTheWholeConfiguration) {
  struct Step {
    const char* input;
    const char* tail;
  };
  const Step steps[] = {
      {"{}", " host_ws_url_set=false has_token=false upload_url_set=false\n"},
      {R"({"host_token":"new-token-2b8a"})",
       " host_ws_url_set=false has_token=true upload_url_set=false\n"},
      {R"({"upload_url":"http://u"})",
       " host_ws_url_set=false has_token=true upload_url_set=true\n"},
      // An update that changes nothing still describes what is set.
      {R"({"host_ws_url":""})", " host_ws_url_set=false has_token=true upload_url_set=true\n"},
      {R"({"config":{"host_ws_url":"ws://h"}})",
       " host_ws_url_set=true has_token=true upload_url_set=true\n"},
  };
  for (const auto& step : steps) {
    lines.clear();
    store.update(step.input);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    const std::string tail = step.tail;
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << step.input;
  }
}

TEST_F(ConfigTest, DefaultsAndEnvironment) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::string wantUrl;
    std::string wantToken;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "", ""},
      {"", "", "", ""},
      {"wss://env.example/ws", "env-token-5d2f", "wss://env.example/ws", "env-token-5d2f"},
      {"wss://env.example/ws", std::nullopt, "wss://env.example/ws", ""},
      {std::nullopt, "env-token-5d2f", "", "env-token-5d2f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<unset>") + " " + c.token.value_or("<unset>"));
    ScopedEnv url(kUrlVar, c.url);
    ScopedEnv token(kTokenVar, c.token);
    store.update(R"({"idle_threshold_seconds":5,"upload_url":"http://u"})");
    startFromEnvironment();  // starts over from the defaults
    Config want;
    want.HostWSURL = c.wantUrl;
    want.HostToken = c.wantToken;
    want.ProxyEnv = ProxyEnvironment::fromProcess();
    EXPECT_EQ(store.current(), want);
    EXPECT_EQ(store.current().IdleThreshold, seconds(300));
    EXPECT_EQ(store.current().CheckInterval, seconds(30));
  }
}

TEST_F(ConfigTest, EnvOrDefault) {
  const char* name = "ORVANE_CONFIG_TEST_VARIABLE";
  {
    ScopedEnv unset(name, std::nullopt);
    EXPECT_EQ(envOrDefault(name, "fallback"), "fallback");
  }
  {
    ScopedEnv empty(name, "");
    EXPECT_EQ(envOrDefault(name, "fallback"), "fallback");
  }
  {
    ScopedEnv set(name, "value");
    EXPECT_EQ(envOrDefault(name, "fallback"), "value");
  }
}

TEST_F(ConfigTest, TokenAndPasswordAreMaskedInEveryLaterRecord) {
  ScopedEnv token(kTokenVar, "env-token-5d2f");
  startFromEnvironment();
  store.update(R"({"upload_password":"new-pw-61fd"})");
  log::error("host dial failed",
             {{"err", "401 for token env-token-5d2f"}, {"body", "password=new-pw-61fd"}});
  // A token set by an update is masked from then on.
  store.update(R"({"host_token":"new-token-2b8a"})");
  log::warn("x", {{"err", "new-token-2b8a"}});
  // So is a proxy's password, as written in its URL and percent-decoded.
  store.update(R"({"proxy_url":"http://user:proxy-pw-77%21@p.example:3128"})");
  log::warn("x", {{"err", "proxy-pw-77! and proxy-pw-77%21"}});
  ASSERT_EQ(lines.size(), 6u);
  expectNoSecretLogged();
}

}  // namespace
}  // namespace orvane
