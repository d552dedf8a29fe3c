// What one large message from the cloud host costs the real connector in memory: the rise of
// its peak resident set above the baseline it had once connected, for
//   - a relayed request whose params hold one text of N MiB, too large for a bus frame (the
//     connector answers "BUS_WRITE_FAILED" with the frame's length);
//   - a relayed request just under the bus frame limit, which goes to the bus and back;
//   - a "perception.route" request with one inline file of N MiB, saved under /tmp/uploads.
// Each case runs in a fresh process, since the peak only ever rises.
//
//   message_memory [MiB=100]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "support/connector_process.h"
#include "support/fake_cloud_host.h"
#include "support/process_memory.h"

namespace {

using nlohmann::json;
using orvane::test::ConnectorProcess;
using orvane::test::FakeCloudHost;
using orvane::test::Frame;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

long residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return 0;
}

// Runs one case: `send` sends the message, `finish` plays the bus until the answer is back.
bool measure(const char* name, double messageMiB, const std::function<void(FakeCloudHost&)>& send,
             const std::function<bool(ConnectorProcess&, FakeCloudHost&)>& finish) {
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc(
      {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "mm-token"}}});
  if (!proc.answerHello() || !host.waitForMessage(FakeCloudHost::kindIs("register"))) {
    std::fprintf(stderr, "%s: no link\n%s", name, proc.logText().c_str());
    return false;
  }
  const long baseline = residentMiB(proc.pid());
  const long peakBefore = orvane::test::peakResidentMiB(proc.pid());
  send(host);
  if (!finish(proc, host)) {
    std::fprintf(stderr, "%s: no answer\n%s", name, proc.logText().c_str());
    return false;
  }
  const long peak = orvane::test::peakResidentMiB(proc.pid());
  std::printf(
      "%-28s message %7.1f MiB  baseline %4ld MiB (peak %ld)  peak %5ld MiB  rise %5ld MiB"
      "  = %.2f x message\n",
      name, messageMiB, baseline, peakBefore, peak, peak - baseline,
      static_cast<double>(peak - baseline) / messageMiB);
  return true;
}

bool responded(FakeCloudHost& host, const std::string& id) {
  return host
      .waitForMessage(
          [id](const FakeCloudHost::Message& m) {
            return m.kind() == "response" && m.text.find("\"" + id + "\"") != std::string::npos;
          },
          600s)
      .has_value();
}

// A relayed request whose params hold one text of `size` bytes.
std::string echoRequest(const std::string& id, size_t size) {
  return R"({"kind":"request","request_id":")" + id + R"(","method":"load.echo",)" +
         R"("params":{"text":")" + std::string(size, 'a') + R"("}})";
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  bool ok = true;

  const std::string bigRequest = echoRequest("big", mib * kMiB);
  ok &= measure(
      "request too large for bus", bigRequest.size() / double(kMiB),
      [&](FakeCloudHost& host) { host.sendText(bigRequest); },
      [](ConnectorProcess&, FakeCloudHost& host) { return responded(host, "big"); });

  const std::string fitsRequest = echoRequest("fits", 15 * kMiB);
  ok &= measure(
      "request relayed (15 MiB)", fitsRequest.size() / double(kMiB),
      [&](FakeCloudHost& host) { host.sendText(fitsRequest); },
      [](ConnectorProcess& proc, FakeCloudHost& host) {
        auto call = proc.readRequest("load.echo", 600s);
        return call && proc.reply(*call, json{{"ok", true}}) && responded(host, "fits");
      });

  const std::string name = "message-memory-" + std::to_string(::getpid()) + ".bin";
  const std::string routeRequest =
      R"({"kind":"request","request_id":"route","method":"perception.route","params":)"
      R"({"message":"m","attachments":[{"file_name":")" +
      name + R"(","base64":")" + orvane::encodeBase64(std::string(mib * kMiB, 'c')) + R"("}]}})";
  ok &= measure(
      "inline file saved", routeRequest.size() / double(kMiB),
      [&](FakeCloudHost& host) { host.sendText(routeRequest); },
      [](ConnectorProcess& proc, FakeCloudHost& host) {
        auto call = proc.readRequest("perception.route", 600s);
        return call && proc.reply(*call, json{{"ok", true}}) && responded(host, "route");
      });
  std::filesystem::remove("/tmp/uploads/" + name);
  return ok ? 0 : 1;
}
