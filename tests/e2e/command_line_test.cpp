// The real binary given a command line: --version and --help print and exit, anything else
// is refused with status 2, and --check dials the cloud host once and reports each step, against
// the developer host's cloud side played the way the developer host plays it (the token
// checked at the upgrade and in "register"). The token never shows.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud_link.h"
#include "cloud/cloud_session.h"
#include "common/version.h"
#include "devhost/peers/throwaway_authority.h"
#include "files/upload_server.h"
#include "support/fake_cloud_host.h"
#include "support/program_run.h"
#include "support/real_proxy.h"
#include "support/real_socks_proxy.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the connector binary to its end for each case and judges it by exit status, standard output
// and standard error. Status 0 means the request was carried out, 1 that a step of the link check
// failed, and 2 that the command line was refused. The link checks set up their hosts and proxies
// first, because the addresses go into the environment or config.json of the run, and read what
// those peers saw once the process has ended. They start the binary through check(), which also
// searches the output for the token.
constexpr char kCheckToken[] = "check-token-7f3a90";
// The path comes from a macro that the build has to define.
constexpr char kCheckConnector[] = ORVANE_CONNECTOR_BINARY;

// The arguments are taken by value because the program's own path is put in front of them. A run
// that outlasts the limit has no status, which is why callers test it before reading it.
ProgramRun runConnector(std::vector<std::string> args,
                        const std::map<std::string, std::string>& env = {},
                        const std::filesystem::path& workingDir = {}) {
  args.insert(args.begin(), kCheckConnector);
  return runProgram(args, env, workingDir, scaled(std::chrono::milliseconds(20s)));
}

// A final newline adds no empty line: "a\nb\n" gives two lines and "" gives none, so the sizes
// compared below are counts of printed lines. A blank line in the middle does count.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CommandLineOptions, VersionAndHelpPrintAndExit) {
  const ProgramRun version = runConnector({"--version"});
  ASSERT_TRUE(version.status);
  EXPECT_TRUE(version.status->cleanZero()) << *version.status;
  // Compared whole, so nothing but the name, the version and one newline may be printed.
  EXPECT_EQ(version.out, "orvane-cloud-connector " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun help = runConnector({"--help"});
  ASSERT_TRUE(help.status);
  EXPECT_TRUE(help.status->cleanZero()) << *help.status;
  EXPECT_EQ(help.err, "");
  // Only these words are required, which leaves the wording of the help free to change.
  for (const char* needed :
       {"agent host", "no arguments", "CONNECTOR_HOST_WS_URL", "CONNECTOR_HOST_TOKEN",
        "SSL_CERT_FILE", "host_ws_url", "idle_threshold_seconds", "upload_password", "proxy_url",
        "ca_file", "https_proxy", "no_proxy", "--check", "README"}) {
    EXPECT_THAT(help.out, HasSubstr(needed));
  }
}

TEST(CommandLineOptions, AnythingElseIsRefusedWithStatusTwo) {
  // Near misses and combinations: an empty argument still counts as an argument, two options that
  // are valid alone are refused together, and --check takes no operand.
  const std::vector<std::vector<std::string>> misuses = {
      {"--verbose"}, {"-h"}, {"version"}, {""}, {"--version", "--help"}, {"--check", "now"}};
  for (const auto& args : misuses) {
    const ProgramRun run = runConnector(args);
    const std::string shown = ::testing::PrintToString(args);
    ASSERT_TRUE(run.status) << shown << " did not end";
    // Both parts are needed, so that death by a signal is not taken for a refusal.
    EXPECT_TRUE(run.status->exited && run.status->code == 2) << shown << ": " << *run.status;
    EXPECT_EQ(run.out, "") << shown;
    const auto lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << shown << ": " << run.err;
    EXPECT_THAT(lines[0], StartsWith("orvane-cloud-connector: ")) << shown;
  }
}

// A cloud host as the developer host plays it: the upgrade needs the right "X-Host-Token",
// and a "register" with another token ends the link with a policy close.
class LinkCheck : public ::testing::Test {
 protected:
  // An upgrade that admit turns down is answered with HTTP 403, as the wrong token case below
  // expects.
  static FakeCloudHost::Options developerHost(bool tls) {
    return {.tls = tls, .admit = [](const FakeCloudHost::Handshake& handshake) {
              return handshake.header("X-Host-Token") == kCheckToken;
            }};
  }

  // Must be called before the connector runs, or its "register" could go unobserved. A message
  // without a token reads as "" and is treated as foreign too. With the right token the host
  // leaves the link open, and the check closes it itself.
  void closeOnForeignRegister(FakeCloudHost& host) {
    host.setObserver([&host](const FakeCloudHost::Message& message) {
      if (message.kind() == "register" && message.json().value("token", "") != kCheckToken) {
        host.close(1008);
      }
    });
  }

  ProgramRun check(std::map<std::string, std::string> env,
                   const std::filesystem::path& workingDir = {}) {
    ProgramRun run = runConnector({"--check"}, env, workingDir);
    // Standard output and standard error are searched together, so each case run through here also
    // tests that the token stays hidden, whatever else it is about.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kCheckToken)));
    return run;
  }

  // False for a run that did not end or that a signal ended, so callers need not test the status
  // first.
  static bool exitedWith(const ProgramRun& run, int code) {
    return run.status && run.status->exited && run.status->code == code;
  }
};

TEST_F(LinkCheck, ReportsEveryStepOfALinkThatCameUp) {
  FakeCloudHost host(developerHost(/*tls=*/true));
  closeOnForeignRegister(host);
  // The address from config.json in the working directory, the token from the environment.
  TempDir dir("link-check");
  // The address and the token come from different sources on purpose: the check has to merge the
  // file with the environment.
  dir.write("config.json", nlohmann::json{{"host_ws_url", host.url()}}.dump());
  const ProgramRun run =
      check({{"CONNECTOR_HOST_TOKEN", kCheckToken}, {"SSL_CERT_FILE", host.caFile()}}, dir.path());
  ASSERT_TRUE(exitedWith(run, 0)) << run.out << run.err;

  const auto lines = linesOf(run.out);
  // Prefixes only, because ports, durations and certificate details differ from run to run. The
  // order counts, and so does the number of lines: an extra or missing step fails the size check
  // before any line is compared.
  const std::vector<std::string> steps = {
      "ok   configuration: ",
      "ok   cloud host: wss://127.0.0.1:",
      "ok   proxy: none, no proxy variable set",
      "ok   address resolved: ",
      "ok   TCP connected: 127.0.0.1:",
      "ok   TLS verified: 127.0.0.1 (certificate CN=localhost, issued by ",
      "ok   upgrade accepted: HTTP 101",
      "ok   register sent",
      "ok   link up: stayed up for ",
      "ok   closed: close frame sent and answered"};
  ASSERT_EQ(lines.size(), steps.size()) << run.out;
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_THAT(lines[i], StartsWith(steps[i]));
  EXPECT_THAT(lines[0], HasSubstr("config.json"));

  // The greeting is the connector's own, byte for byte but for the time.
  auto reg = host.waitForMessage(FakeCloudHost::kindIs("register"));
  ASSERT_TRUE(reg);
  // Built with the product's own functions, so this shows that the check greets as the real link
  // does. The time is copied from the received message and is thus not itself tested.
  nlohmann::json expected = registerMessage(kCheckToken);
  expected["ts"] = reg->json()["ts"];
  EXPECT_EQ(reg->text, wireText(expected));
  // The host may notice the end a little after the process has exited, so its reason is read only
  // after this wait.
  ASSERT_TRUE(host.waitForEnded(1));
  EXPECT_THAT(host.connections()[0].endReason, HasSubstr("gracefully closed"));
}

TEST_F(LinkCheck, NamesTheStepThatFailedAndWhy) {
  FakeCloudHost tlsHost(developerHost(/*tls=*/true));
  FakeCloudHost plainHost(developerHost(/*tls=*/false));
  // A socket bound and not listening: its port refuses connections and stays taken.
  const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(idle, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The bind asked for port 0, so the kernel picked a free one; this reads back which.
  ASSERT_EQ(::getsockname(idle, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string idleUrl = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ws";

  // The last two members have defaults, so a case that needs no file and expects no note can leave
  // them out.
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string failure;       // the start of the one failed step's line
    std::string reason;        // found in that line
    std::string configFile{};  // config.json in the working directory, when not empty
    std::string note{};        // a line before the failure
  };
  // Each case breaks one thing and leaves the steps before it working, so the failure must appear
  // at exactly that step. The untrusted CA case, for example, differs from a good setup only in
  // lacking SSL_CERT_FILE: TCP connects, then TLS verification fails.
  const std::vector<Case> cases = {
      {"wrong token",
       {{"CONNECTOR_HOST_WS_URL", tlsHost.url()},
        {"CONNECTOR_HOST_TOKEN", "not-the-token"},
        {"SSL_CERT_FILE", tlsHost.caFile()}},
       "FAIL upgrade accepted: ",
       "HTTP 403"},
      {"untrusted CA",
       {{"CONNECTOR_HOST_WS_URL", tlsHost.url()}, {"CONNECTOR_HOST_TOKEN", kCheckToken}},
       "FAIL TLS verified: ",
       "certificate verify failed"},
      {"nothing listening",
       {{"CONNECTOR_HOST_WS_URL", idleUrl}, {"CONNECTOR_HOST_TOKEN", kCheckToken}},
       "FAIL TCP connected: ",
       "Connection refused"},
      {"no address",
       {{"CONNECTOR_HOST_TOKEN", kCheckToken}},
       "FAIL configuration: ",
       "CONNECTOR_HOST_WS_URL"},
      {"no token",
       {{"CONNECTOR_HOST_WS_URL", plainHost.url()}},
       "FAIL configuration: ",
       "CONNECTOR_HOST_TOKEN"},
      // Left out, as the connector leaves it out; the environment still serves.
      {"config.json not an object",
       {{"CONNECTOR_HOST_WS_URL", idleUrl}, {"CONNECTOR_HOST_TOKEN", kCheckToken}},
       "FAIL TCP connected: ",
       "Connection refused",
       R"(["host_ws_url"])",
       "--   config.json: not a JSON object"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so one case's config.json cannot be read by the next.
    TempDir dir("link-check");
    if (!c.configFile.empty()) dir.write("config.json", c.configFile);
    const ProgramRun run = check(c.env, dir.path());
    EXPECT_TRUE(exitedWith(run, 1)) << c.name << ": " << run.out << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    // The failed step has to be the last line, since nothing after it can be tried.
    EXPECT_THAT(lines.back(), StartsWith(c.failure)) << c.name << ": " << run.out;
    EXPECT_THAT(lines.back(), HasSubstr(c.reason)) << c.name;
    if (!c.note.empty()) {
      EXPECT_THAT(run.out, HasSubstr(c.note)) << c.name;
    }
    // All lines but the last, which was checked above: with three lines, i takes 0 and 1. Together
    // the two checks allow exactly one FAIL line.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_THAT(lines[i], Not(StartsWith("FAIL"))) << c.name << ": " << run.out;
    }
  }
  ::close(idle);
  // Two cases dial this host. The wrong token gets as far as the upgrade and is refused there; the
  // untrusted CA stops at TLS before any request is sent. That makes one handshake and no
  // connection.
  EXPECT_EQ(tlsHost.connectionCount(), 0u);
  EXPECT_EQ(tlsHost.handshakes().size(), 1u) << "only the wrong token's upgrade was read";
  // Only the case without a token names this host, and a configuration failure must end the run
  // before anything is dialled.
  EXPECT_EQ(plainHost.tcpAccepts(), 0u);
}

// Behind a proxy: the decision and why, the CONNECT as a step of its own, and the upload
// service reached the same way up to its verified TLS, with nothing sent to it.
TEST_F(LinkCheck, WalksTheProxyAndTheUploadService) {
  FakeCloudHost host(developerHost(/*tls=*/true));
  closeOnForeignRegister(host);
  RealProxy proxy({"checker", "pr0xy-pw"});
  devhost::ThrowawayAuthority uploadAuthority;
  // The answer is never meant to be used: the check stops after TLS, and the test ends by making
  // sure that no upload arrived.
  UploadServer upload(
      [](const ReceivedUpload&) {
        return UploadServer::Answer{500, ""};
      },
      true, &uploadAuthority);
  TempDir dir("link-check");
  // Two certificate sources are in play: ca_file for the upload server and SSL_CERT_FILE for the
  // cloud host. Both TLS steps have to pass in the same run, so neither setting may disable the
  // other.
  dir.write("config.json", nlohmann::json{{"upload_url", upload.url("localhost")},
                                          {"ca_file", uploadAuthority.caFile()}}
                               .dump());
  const ProgramRun run = check({{"CONNECTOR_HOST_WS_URL", host.url()},
                                {"CONNECTOR_HOST_TOKEN", kCheckToken},
                                {"SSL_CERT_FILE", host.caFile()},
                                {"https_proxy", proxy.url("checker", "pr0xy-pw")}},
                               dir.path());
  ASSERT_TRUE(exitedWith(run, 0)) << run.out << run.err;
  // check() looks only for the cloud token, so the proxy password needs a search of its own.
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("pr0xy-pw")));

  const std::string via = proxy.hostPort();
  const std::string cloud = "127.0.0.1:" + std::to_string(host.port());
  const std::string service = "localhost:" + std::to_string(upload.port());
  const std::vector<std::string> steps = {
      "ok   configuration: ",
      "ok   cloud host: wss://" + cloud + "/ws",
      "ok   proxy: " + via + ", from https_proxy",
      "ok   address resolved: 127.0.0.1 -> 127.0.0.1",
      "ok   TCP connected: " + via + " (the proxy)",
      "ok   CONNECT accepted: " + cloud + " through " + via + ": HTTP/1.",
      "ok   TLS verified: 127.0.0.1 (certificate CN=localhost",
      "ok   upgrade accepted: HTTP 101",
      "ok   register sent",
      "ok   link up: ",
      "ok   closed: ",
      "ok   upload service: https://" + service + "/upload (nothing is sent to it)",
      "ok   upload proxy: " + via + ", from https_proxy",
      "ok   upload address resolved: 127.0.0.1 -> 127.0.0.1",
      "ok   upload TCP connected: " + via + " (the proxy)",
      "ok   upload CONNECT accepted: " + service + " through " + via + ": HTTP/1.",
      "ok   upload TLS verified: localhost (certificate CN=localhost"};
  const auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), steps.size()) << run.out;
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_THAT(lines[i], StartsWith(steps[i]));
  // One tunnel and no retry.
  EXPECT_EQ(proxy.requestsFor("CONNECT " + service), 1u) << proxy.log();
  EXPECT_TRUE(upload.uploads().empty());
}

// Behind a SOCKS5 proxy: the decision with its scheme, the SOCKS handshake as a step of its
// own for both links, and a proxy that cannot reach the cloud host named for its reply.
TEST_F(LinkCheck, WalksASocksProxy) {
  FakeCloudHost host(developerHost(/*tls=*/true));
  closeOnForeignRegister(host);
  RealSocksProxy proxy({"checker", "s0cks-pw"});
  devhost::ThrowawayAuthority uploadAuthority;
  UploadServer upload(
      [](const ReceivedUpload&) {
        return UploadServer::Answer{500, ""};
      },
      true, &uploadAuthority);
  TempDir dir("link-check");
  dir.write("config.json", nlohmann::json{{"upload_url", upload.url("localhost")},
                                          {"ca_file", uploadAuthority.caFile()}}
                               .dump());
  const ProgramRun run = check({{"CONNECTOR_HOST_WS_URL", host.url()},
                                {"CONNECTOR_HOST_TOKEN", kCheckToken},
                                {"SSL_CERT_FILE", host.caFile()},
                                {"all_proxy", proxy.url("socks5h", "checker", "s0cks-pw")}},
                               dir.path());
  ASSERT_TRUE(exitedWith(run, 0)) << run.out << run.err;
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("s0cks-pw")));

  const std::string via = proxy.hostPort();
  const std::string cloud = "127.0.0.1:" + std::to_string(host.port());
  const std::string service = "localhost:" + std::to_string(upload.port());
  const std::vector<std::string> steps = {
      "ok   configuration: ",
      "ok   cloud host: wss://" + cloud + "/ws",
      "ok   proxy: socks5h://" + via + ", from all_proxy",
      "ok   address resolved: 127.0.0.1 -> 127.0.0.1",
      "ok   TCP connected: " + via + " (the proxy)",
      "ok   SOCKS5 CONNECT accepted: " + cloud + " through " + via + ": SOCKS5 reply 0, succeeded",
      "ok   TLS verified: 127.0.0.1 (certificate CN=localhost",
      "ok   upgrade accepted: HTTP 101",
      "ok   register sent",
      "ok   link up: ",
      "ok   closed: ",
      "ok   upload service: https://" + service + "/upload (nothing is sent to it)",
      "ok   upload proxy: socks5h://" + via + ", from all_proxy",
      "ok   upload address resolved: 127.0.0.1 -> 127.0.0.1",
      "ok   upload TCP connected: " + via + " (the proxy)",
      "ok   upload SOCKS5 CONNECT accepted: " + service + " through " + via +
          ": SOCKS5 reply 0, succeeded",
      "ok   upload TLS verified: localhost (certificate CN=localhost"};
  const auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), steps.size()) << run.out;
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_THAT(lines[i], StartsWith(steps[i]));
  EXPECT_TRUE(upload.uploads().empty());

  const ProgramRun refused = check({{"CONNECTOR_HOST_WS_URL", "ws://127.0.0.1:9/ws"},
                                    {"CONNECTOR_HOST_TOKEN", kCheckToken},
                                    {"all_proxy", proxy.url("socks5", "checker", "s0cks-pw")}});
  EXPECT_TRUE(exitedWith(refused, 1)) << refused.out << refused.err;
  const auto refusedLines = linesOf(refused.out);
  ASSERT_FALSE(refusedLines.empty());
  EXPECT_EQ(refusedLines.back(), "FAIL SOCKS5 CONNECT accepted: proxy " + via +
                                     " refused CONNECT: SOCKS5 reply 5, connection refused");
}

TEST_F(LinkCheck, NamesARefusingProxyAndASmuggledHeader) {
  FakeCloudHost host(developerHost(/*tls=*/false));
  RealProxy proxy({"checker", "pr0xy-pw"});
  // The proxy wants a user and password and the URL carries neither, hence the 407. The variable
  // is http_proxy here because the host is plain ws; the wss test above uses https_proxy.
  const ProgramRun refused = check({{"CONNECTOR_HOST_WS_URL", host.url()},
                                    {"CONNECTOR_HOST_TOKEN", kCheckToken},
                                    {"http_proxy", proxy.url()}});
  EXPECT_TRUE(exitedWith(refused, 1)) << refused.out << refused.err;
  const auto refusedLines = linesOf(refused.out);
  ASSERT_FALSE(refusedLines.empty());
  EXPECT_EQ(refusedLines.back(), "FAIL CONNECT accepted: proxy " + proxy.hostPort() +
                                     " refused CONNECT: HTTP 407 Proxy Authentication Required");

  // CR LF inside a header value would begin a new header line, so such a token is refused as a
  // configuration error, before any dial. The message must not repeat the token either, and
  // check() cannot see that, as it searches for another one.
  const ProgramRun smuggled =
      check({{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "t\r\nX-Evil: 1"}});
  EXPECT_TRUE(exitedWith(smuggled, 1)) << smuggled.out << smuggled.err;
  EXPECT_THAT(smuggled.out, HasSubstr("FAIL configuration: the token holds a control character"));
  EXPECT_THAT(smuggled.out + smuggled.err, Not(HasSubstr("X-Evil")));
  // Covers both runs: the first got no further than the proxy, and the second did not dial.
  EXPECT_EQ(host.tcpAccepts(), 0u);
}

// A proxy whose host or credentials hold a control character, from the environment or from
// config.json: the check names it on its proxy line, dials nothing and never shows the value.
TEST_F(LinkCheck, NamesAProxyThatWouldAddHeaders) {
  FakeCloudHost host(developerHost(/*tls=*/false));
  struct Case {
    std::map<std::string, std::string> env;
    std::string configFile;  // config.json, when not empty
    std::string failure;
  };
  const std::vector<Case> cases = {
      {{{"http_proxy", "http://u:p%0d%0aX-Evil:%201@127.0.0.1:9"}},
       "",
       "FAIL proxy: http_proxy: the proxy credentials hold a control character"},
      {{},
       nlohmann::json{{"proxy_url", "http://proxy%0d%0aX-Evil.test:3128"}}.dump(),
       "FAIL proxy: proxy_url: the proxy host holds a control character"},
  };
  for (Case c : cases) {
    TempDir dir("link-check");
    if (!c.configFile.empty()) dir.write("config.json", c.configFile);
    c.env.emplace("CONNECTOR_HOST_WS_URL", host.url());
    c.env.emplace("CONNECTOR_HOST_TOKEN", kCheckToken);
    const ProgramRun run = check(c.env, dir.path());
    EXPECT_TRUE(exitedWith(run, 1)) << run.out << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.failure) << run.out;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("X-Evil")));
  }
  EXPECT_EQ(host.tcpAccepts(), 0u);
}

TEST_F(LinkCheck, ALinkEndedAfterRegisterIsAFailure) {
  // A cloud host that admits the upgrade but not the token of "register".
  FakeCloudHost host({.tls = false});
  // Closes on any "register", even with the right token, so the link ends only after upgrade and
  // greeting have both succeeded.
  host.setObserver([&host](const FakeCloudHost::Message& message) {
    if (message.kind() == "register") host.close(1008);
  });
  const ProgramRun run =
      check({{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", kCheckToken}});
  EXPECT_TRUE(exitedWith(run, 1)) << run.out << run.err;
  const auto lines = linesOf(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[lines.size() - 2], StartsWith("ok   register sent"));
  // Sending "register" counts as done once it is written; the host's refusal comes later, as a
  // close. The failure therefore belongs to the step that watches whether the link stays up, and
  // it has to name the close code.
  EXPECT_THAT(lines.back(), StartsWith("FAIL link up: closed by the cloud host with code 1008"));
}

}  // namespace
}  // namespace orvane::test
