#include "check/link_check.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_dial.h"
#include "cloud/cloud_session.h"
#include "cloud/cloud_url.h"
#include "common/async/one_time_signal.h"
#include "common/async/task.h"
#include "common/links/link_error.h"
#include "config/config.h"
#include "config/config_file.h"
#include "net/proxy_choice.h"
#include "net/road.h"
#include "net/service_address.h"
#include "net/trusted_authorities.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void ok(std::string_view step, std::string_view detail = {}) { line("ok  ", step, detail); }
  void note(std::string_view step, std::string_view detail) { line("--  ", step, detail); }
  void fail(std::string_view step, std::string_view detail) {
    failed_ = true;
    line("FAIL", step, detail);
  }
  bool failed() const { return failed_; }

 private:
  // Flushed line by line: a dial that hangs must show how far it got.
  void line(std::string_view mark, std::string_view step, std::string_view detail) {
    out_ << mark << ' ' << step;
    if (!detail.empty()) out_ << ": " << detail;
    out_ << std::endl;
  }
  std::ostream& out_;
  bool failed_ = false;
};

std::string spanText(Clock::duration span) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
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
  const ConfigFile file = readConfigFile();
  if (file.text) {
    // The connector logs a parse error and goes on without the file; so does the check,
    // but it says so where the operator looks.
    const auto parsed = nlohmann::json::parse(*file.text, nullptr, false);
    if (parsed.is_object() || parsed.is_null()) {
      store.update(*file.text);
      sources += " and " + folder + "/config.json";
    } else {
      report.note("config.json", "not a JSON object, left out");
    }
  } else if (file.unreadable) {
    report.note("config.json", "not read: " + file.unreadable->text());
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
  if (holdsControlCharacter(config.HostToken)) {
    report.fail("configuration",
                "the token holds a control character (a line break, say): it would add lines "
                "to the upgrade request, so it is never sent");
    return std::nullopt;
  }
  report.ok("configuration", "URL and token from " + sources);
  return config;
}

// The service's URL as the operator may see it: scheme, host, port and path, no user
// information and no query, which may hold secrets.
std::string shownUrl(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return "(not a URL)";
  return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host_and_port()) +
         std::string(parsed->encoded_path());
}

// The road to one service, reported; nullopt (reported as a failure) when the proxy cannot be
// used or the trusted authorities cannot be read.
std::optional<Road> reportRoad(Report& report, const std::string& prefix,
                               const ServiceAddress& target, const Config& config) {
  // The proxy decision first, so that a proxy that cannot be used is named as the step that
  // failed; the road takes the same decision.
  const NetworkSettings settings = config.network();
  auto choice = chooseProxy(target, settings.proxyUrl, settings.environment);
  if (!choice) {
    report.fail(prefix + "proxy", choice.error().text());
    return std::nullopt;
  }
  if (choice->server) {
    const ProxyServer& proxy = *choice->server;
    // An HTTP proxy is named as it always was; a SOCKS proxy with its scheme, which says who
    // looks the cloud host's name up.
    const std::string shown = proxy.kind == ProxyKind::http
                                  ? proxy.hostPort()
                                  : std::string(schemeOf(proxy.kind)) + "://" + proxy.hostPort();
    report.ok(prefix + "proxy", shown + ", " + choice->reason);
  } else {
    report.ok(prefix + "proxy", "none, " + choice->reason);
  }
  auto road = roadTo(target, settings);
  if (!road) {
    report.fail(prefix + "trusted authorities", road.error().text());
    return std::nullopt;
  }
  return std::move(*road);
}

// What is known of a dial as it goes, for naming the step that failed.
struct DialSeen {
  bool resolved = false;
  bool connected = false;
  bool tunnelled = false;
  bool verified = false;
};

// Reports each step of a dial as it succeeds, under `prefix` ("" for the cloud host's
// WebSocket, "upload " for the upload service).
DialProgress reportSteps(Report& report, const std::string& prefix, DialSeen& seen) {
  return [&report, prefix, &seen](const DialStep& step) {
    switch (step.kind) {
      case DialStep::Kind::resolved:
        seen.resolved = true;
        report.ok(prefix + "address resolved", step.detail);
        break;
      case DialStep::Kind::connected:
        seen.connected = true;
        report.ok(prefix + "TCP connected", step.detail);
        break;
      case DialStep::Kind::tunnelled:
        seen.tunnelled = true;
        report.ok(prefix + "CONNECT accepted", step.detail);
        break;
      case DialStep::Kind::socksTunnelled:
        seen.tunnelled = true;
        report.ok(prefix + "SOCKS5 CONNECT accepted", step.detail);
        break;
      case DialStep::Kind::verified:
        seen.verified = true;
        report.ok(prefix + "TLS verified", step.detail);
        break;
      case DialStep::Kind::upgraded:
        report.ok(prefix + "upgrade accepted", step.detail);
        break;
    }
  };
}

std::string failedStep(const DialSeen& seen, const Road& road, const std::string& lastStep) {
  const bool secure = road.target.secure;
  if (!seen.resolved) return "address resolved";
  if (!seen.connected) return "TCP connected";
  if (road.proxy.server && !seen.tunnelled) {
    // A SOCKS proxy always tunnels; an HTTP proxy for the WebSocket and for TLS.
    if (road.proxy.server->kind != ProxyKind::http) return "SOCKS5 CONNECT accepted";
    if (secure || lastStep == "upgrade accepted") return "CONNECT accepted";
  }
  if (secure && !seen.verified) return "TLS verified";
  return lastStep;
}

std::string failureText(const Error& error, Clock::duration limit) {
  std::string reason = error.text();
  if (isLinkError(error, LinkErrc::dialLimit)) {
    // A proxy or filter that takes the connection and never answers looks like this.
    reason += " (no answer within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
              " s)";
  }
  return reason;
}

asio::awaitable<void> checkLink(const Config& config, const CloudUrl& url, const Road& road,
                                Report& report, OneTimeSignal& abort,
                                const LinkCheckTimings& timings) {
  const auto executor = co_await asio::this_coro::executor;
  DialSeen seen;
  auto dialed =
      co_await dialCloudConnection(executor, url, config.HostToken, road, timings.handshakeLimit,
                                   abort, reportSteps(report, "", seen));
  if (!dialed) {
    report.fail(failedStep(seen, road, "upgrade accepted"),
                failureText(dialed.error(), timings.handshakeLimit));
    co_return;
  }
  std::shared_ptr<CloudConnection> connection = std::move(*dialed);

  const Status sent = co_await connection->send(wireText(registerMessage(config.HostToken)));
  if (!sent) {
    report.fail("register sent", sent.error().text());
    connection->close(Error("check over", LinkErrc::closed));
    co_return;
  }
  report.ok("register sent");
  const auto registered = Clock::now();

  // Read until the link ends, without cancelling the read: a close frame must be able to
  // go out while it is pending.
  auto ended = std::make_shared<OneTimeSignal>(executor);
  auto endReason = std::make_shared<std::string>();
  auto received = std::make_shared<size_t>(0);
  spawnTask(executor, "link check reader",
            [](std::shared_ptr<CloudConnection> connection, std::shared_ptr<OneTimeSignal> ended,
               std::shared_ptr<std::string> endReason,
               std::shared_ptr<size_t> received) -> asio::awaitable<void> {
              while (true) {
                auto message = co_await connection->read();
                if (!message) {
                  *endReason = message.error().text();
                  break;
                }
                ++*received;
              }
              ended->raise();
            }(connection, ended, endReason, received));

  const bool endedEarly = co_await ended->waitFor(timings.holdFor);
  if (endedEarly) {
    const int code = connection->peerCloseCode();
    const std::string how =
        code != 0 ? "closed by the cloud host with code " + std::to_string(code) : *endReason;
    report.fail("link up", how + ", " + spanText(Clock::now() - registered) + " after register");
    connection->close(Error("check over", LinkErrc::closed));
    co_return;
  }
  std::string held = "stayed up for " + spanText(Clock::now() - registered);
  if (*received > 0) held += ", " + std::to_string(*received) + " messages from the cloud host";
  report.ok("link up", held);

  co_await connection->shutdown(timings.closeLimit);
  const bool answered = co_await ended->waitFor(timings.closeLimit);
  report.ok("closed", answered && connection->peerCloseCode() != 0 ? "close frame sent and answered"
                                                                   : "close frame sent, no answer");
}

// The upload service, reached as the connector reaches it for an upload, without a request.
asio::awaitable<void> checkUploadService(const Config& config, Report& report, OneTimeSignal& abort,
                                         const LinkCheckTimings& timings) {
  const std::string prefix = "upload ";
  auto target = parseHttpUrl(config.UploadURL);
  if (!target) {
    report.fail("upload service", target.error().text());
    co_return;
  }
  report.ok("upload service", shownUrl(config.UploadURL) + " (nothing is sent to it)");
  auto road = reportRoad(report, prefix, *target, config);
  if (!road) co_return;
  DialSeen seen;
  const Status probed =
      co_await probeRoad(co_await asio::this_coro::executor, *road, timings.handshakeLimit, abort,
                         reportSteps(report, prefix, seen));
  if (!probed) {
    report.fail(prefix + failedStep(seen, *road, "TCP connected"),
                failureText(probed.error(), timings.handshakeLimit));
  } else if (httpClientUse(*road) == ProxyUse::forward) {
    report.note(prefix + "service",
                "plain http goes to the proxy as a proxied request, so the service itself was "
                "not reached");
  }
}

asio::awaitable<void> runChecks(const Config& config, const CloudUrl& url, Report& report,
                                OneTimeSignal& abort, const LinkCheckTimings& timings) {
  if (auto road = reportRoad(report, "", url.address(), config)) {
    co_await checkLink(config, url, *road, report, abort, timings);
  }
  if (!config.UploadURL.empty()) co_await checkUploadService(config, report, abort, timings);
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
  // Never raised: the dials end at their own limit. Destroyed before the loop, so that a dial's
  // watch still waiting on it when the loop stops is torn down while its loop is alive.
  OneTimeSignal neverAborted(loop.get_executor());
  const auto checkThenStop = [&]() -> asio::awaitable<void> {
    co_await runChecks(*config, *url, report, neverAborted, timings);
    loop.stop();
  };
  spawnTask(loop.get_executor(), "link check", checkThenStop());
  loop.run();
  return report.failed() ? 1 : 0;
}

}  // namespace orvane
