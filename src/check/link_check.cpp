#include "check/link_check.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_session.h"
#include "cloud/cloud_url.h"
#include "cloud/send_ws.h"
#include "common/file_io.h"
#include "common/one_time_signal.h"
#include "config/config.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void ok(std::string_view step, std::string_view detail = {}) { line("ok  ", step, detail); }
  void note(std::string_view step, std::string_view detail) { line("--  ", step, detail); }
  void fail(std::string_view step, std::string_view detail) { line("FAIL", step, detail); }

 private:
  // Flushed line by line: a dial that hangs must show how far it got.
  void line(std::string_view mark, std::string_view step, std::string_view detail) {
    out_ << mark << ' ' << step;
    if (!detail.empty()) out_ << ": " << detail;
    out_ << std::endl;
  }
  std::ostream& out_;
};

std::string spanText(Clock::duration span) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Where the certificates that the peer's must chain to come from.
std::string trustStore() {
  std::string where;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const std::string value = envOrDefault(name, "");
    if (value.empty()) continue;
    if (!where.empty()) where += ", ";
    where += std::string(name) + "=" + value;
  }
  return where.empty() ? "the system's" : where;
}

// The configuration as the connector has it once the bus has asked it to load: the
// environment, then config.json when it can be read. Keys the agent host sends over the bus
// are not known here.
std::optional<Config> readConfiguration(Report& report) {
  ConfigStore store(configFromEnvironment());
  std::error_code ec;
  const auto where = std::filesystem::current_path(ec);
  const std::string folder = ec ? std::string(".") : where.string();
  std::string sources = "the environment";
  if (std::filesystem::exists("config.json", ec)) {
    auto file = readWholeFile("config.json");
    if (file) {
      // The connector logs a parse error and goes on without the file; so does the check,
      // but it says so where the operator looks.
      const auto parsed = nlohmann::json::parse(*file, nullptr, false);
      if (parsed.is_object() || parsed.is_null()) {
        store.update(*file);
        sources += " and " + folder + "/config.json";
      } else {
        report.note("config.json", "not a JSON object, left out");
      }
    } else {
      report.note("config.json", "not read: " + file.error().text());
    }
  } else {
    sources += " (no config.json in " + folder + ")";
  }

  Config config = store.current();
  if (config.HostWSURL.empty()) {
    report.fail("configuration",
                "no cloud host URL: set CONNECTOR_HOST_WS_URL, or host_ws_url in config.json");
    return std::nullopt;
  }
  if (config.HostToken.empty()) {
    report.fail("configuration",
                "no token: set CONNECTOR_HOST_TOKEN, or host_token in config.json");
    return std::nullopt;
  }
  report.ok("configuration", "URL and token from " + sources);
  return config;
}

// What is known of the link after the dial, for naming the step that failed.
struct DialSeen {
  bool resolved = false;
  bool connected = false;
  bool verified = false;
  std::string refusal;  // why the certificate was refused, when it was
};

std::string failedStep(const DialSeen& seen, const CloudUrl& url) {
  if (!seen.resolved) return "address resolved";
  if (!seen.connected) return "TCP connected";
  if (url.secure && !seen.verified) return "TLS verified";
  return "upgrade accepted";
}

asio::awaitable<int> checkLink(const Config& config, const CloudUrl& url, Report& report,
                               const LinkCheckTimings& timings) {
  const auto executor = co_await asio::this_coro::executor;
  DialSeen seen;
  const DialProgress progress = [&](const DialStep& step) {
    switch (step.kind) {
      case DialStep::Kind::resolved:
        seen.resolved = true;
        report.ok("address resolved", url.host + " -> " + step.detail);
        break;
      case DialStep::Kind::connected:
        seen.connected = true;
        report.ok("TCP connected", step.detail);
        break;
      case DialStep::Kind::verified:
        seen.verified = true;
        report.ok("TLS verified", step.detail);
        break;
      case DialStep::Kind::refused:
        seen.refusal = step.detail;
        break;
      case DialStep::Kind::upgraded:
        report.ok("upgrade accepted", step.detail);
        break;
    }
  };

  OneTimeSignal neverAborted(executor);
  auto dialed = co_await dialCloudConnection(executor, url, config.HostToken,
                                             timings.handshakeLimit, neverAborted, progress);
  if (!dialed) {
    std::string reason = dialed.error().text();
    if (!seen.refusal.empty()) {
      reason += ": " + seen.refusal + " (trusted certificates: " + trustStore() + ")";
    } else if (reason == "dial timed out") {
      // A proxy or filter that takes the connection and never answers looks like this.
      reason +=
          " (no answer within " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(timings.handshakeLimit).count()) +
          " s)";
    }
    report.fail(failedStep(seen, url), reason);
    co_return 1;
  }
  std::shared_ptr<CloudConnection> connection = std::move(*dialed);

  const Status sent = co_await connection->write(wireText(registerMessage(config.HostToken)));
  if (!sent) {
    report.fail("register sent", sent.error().text());
    connection->close("check over");
    co_return 1;
  }
  report.ok("register sent");
  const auto registered = Clock::now();

  // Read until the link ends, without cancelling the read: a close frame must be able to
  // go out while it is pending.
  auto ended = std::make_shared<OneTimeSignal>(executor);
  auto endReason = std::make_shared<std::string>();
  auto received = std::make_shared<size_t>(0);
  asio::co_spawn(
      executor,
      [connection, ended, endReason, received]() -> asio::awaitable<void> {
        while (true) {
          auto message = co_await connection->read();
          if (!message) {
            *endReason = message.error().text();
            break;
          }
          ++*received;
        }
        ended->raise();
      },
      asio::detached);

  const bool endedEarly = co_await ended->waitFor(timings.holdFor);
  if (endedEarly) {
    const int code = connection->peerCloseCode();
    const std::string how =
        code != 0 ? "closed by the cloud host with code " + std::to_string(code) : *endReason;
    report.fail("link up", how + ", " + spanText(Clock::now() - registered) + " after register");
    connection->close("check over");
    co_return 1;
  }
  std::string held = "stayed up for " + spanText(Clock::now() - registered);
  if (*received > 0) held += ", " + std::to_string(*received) + " messages from the cloud host";
  report.ok("link up", held);

  co_await connection->shutdown(timings.closeLimit);
  const bool answered = co_await ended->waitFor(timings.closeLimit);
  report.ok("closed", answered && connection->peerCloseCode() != 0 ? "close frame sent and answered"
                                                                   : "close frame sent, no answer");
  co_return 0;
}

}  // namespace

int runLinkCheck(std::ostream& out, const LinkCheckTimings& timings) {
  Report report(out);
  const auto config = readConfiguration(report);
  if (!config) return 1;
  auto url = parseCloudUrl(config->HostWSURL);
  if (!url) {
    report.fail("configuration", url.error().text());
    return 1;
  }
  report.ok("cloud host", (url->secure ? "wss://" : "ws://") + url->logName);
  if (!url->secure && !isLoopbackHost(url->host)) {
    report.note("cloud host", "ws:// sends the token unencrypted, use wss://");
  }

  asio::io_context loop(1);
  int status = 1;
  asio::co_spawn(loop, checkLink(*config, *url, report, timings),
                 [&](std::exception_ptr failure, int result) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       report.fail("check", e.what());
                     }
                   } else {
                     status = result;
                   }
                   loop.stop();
                 });
  loop.run();
  return status;
}

}  // namespace orvane
