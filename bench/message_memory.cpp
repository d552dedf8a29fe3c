// What one large message from the cloud host costs the real connector: the rise of its peak
// resident set above what it held at rest once connected (the high-water mark reset just
// before), the connector's CPU time, and the longest the bus waited meanwhile for the answer
// to a "heartbeat" it asked every few milliseconds, for
//   - a relayed request whose params hold one text of N MiB, too large for a bus frame (the
//     connector answers "BUS_WRITE_FAILED" with the frame's length);
//   - a relayed request just under the bus frame limit, which goes to the bus and back;
//   - a "perception.route" request with one inline file of N MiB, saved under /tmp/uploads;
//   - a knowledge-base download of a file of N MiB, saved where the agent said.
// For the two files, `base64 -d` decoding the same text into a file on the same disk is
// timed beside them. Each case runs in a fresh process.
//
//   message_memory [MiB=100] [case] [connector]
// A case is named by the start of its name ("inline"); another build of the connector may be
// measured the same way.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/text/base64.h"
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

// User and system time the process has used, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the command's name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The high-water mark of the resident set starts again from what is resident now.
void resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Asks the bus's "heartbeat" every 5 ms, one at a time, from a thread of its own, and keeps the
// longest wait for an answer.
class HeartbeatProbe {
 public:
  explicit HeartbeatProbe(ConnectorProcess& proc)
      : thread_([this, &proc] {
          for (int n = 0; !stop_; ++n) {
            const std::string id = "beat-" + std::to_string(n);
            const auto asked = std::chrono::steady_clock::now();
            if (!proc.writeFrame({{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"kind", "REQUEST"},
                                  {"method", "heartbeat"}})) {
              return;
            }
            if (!proc.readFrameWhere([&id](const Frame& f) { return f.id() == id; }, 60s)) return;
            const auto waited = std::chrono::steady_clock::now() - asked;
            longest_ = std::max<int64_t>(
                longest_, std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~HeartbeatProbe() { stop(); }

  // The longest wait, in milliseconds, once stopped.
  double stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return static_cast<double>(longest_) / 1000.0;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longest_{0};
  std::thread thread_;
};

std::string onlyCase;  // the cases to run: those whose names begin so
std::filesystem::path connectorBinary = ConnectorProcess::Options{}.binary;

// Runs one case: `send` sends the message, `finish` plays both peers until the answer is back.
bool measure(const char* name, double messageMiB, const std::function<void(FakeCloudHost&)>& send,
             const std::function<bool(ConnectorProcess&, FakeCloudHost&)>& finish) {
  if (!std::string_view(name).starts_with(onlyCase)) return true;
  FakeCloudHost host({.autoPong = true});
  ConnectorProcess proc(
      {.env = {{"CONNECTOR_HOST_WS_URL", host.url()}, {"CONNECTOR_HOST_TOKEN", "mm-token"}},
       .binary = connectorBinary});
  if (!proc.answerHello() || !host.waitForMessage(FakeCloudHost::kindIs("register"))) {
    std::fprintf(stderr, "%s: no link\n%s", name, proc.logText().c_str());
    return false;
  }
  std::this_thread::sleep_for(200ms);  // the start-up's work done
  const long atRest = orvane::test::residentMiB(proc.pid());
  resetPeak(proc.pid());
  const double cpuBefore = cpuSeconds(proc.pid());
  HeartbeatProbe probe(proc);
  send(host);
  const bool answered = finish(proc, host);
  const double longestWait = probe.stop();
  if (!answered) {
    std::fprintf(stderr, "%s: no answer\n%s", name, proc.logText().c_str());
    return false;
  }
  const long peak = orvane::test::peakResidentMiB(proc.pid());
  std::printf(
      "%-28s message %7.1f MiB  at rest %3ld MiB  rise %5ld MiB = %.2f x message  "
      "cpu %.2f s  longest heartbeat %.1f ms\n",
      name, messageMiB, atRest, peak - atRest, static_cast<double>(peak - atRest) / messageMiB,
      cpuSeconds(proc.pid()) - cpuBefore, longestWait);
  return true;
}

// `base64 -d` of the text into a file on the same disk: its CPU time, as the connector's.
void timeReference(const std::string& base64, const std::string& dir) {
  const std::string in = dir + "/reference.b64";
  const std::string out = dir + "/reference.bin";
  std::ofstream(in, std::ios::binary) << base64;
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen(in.c_str(), "rb", stdin);
    std::freopen(out.c_str(), "wb", stdout);
    ::execlp("base64", "base64", "-d", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf("%-28s cpu %.2f s (user %.2f, system %.2f)\n", "  base64 -d, same text",
              seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime),
              seconds(usage.ru_stime));
  std::filesystem::remove(in);
  std::filesystem::remove(out);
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

// Bytes that do not repeat in any short period, as a real file's do not.
std::string fileBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  if (argc > 2) onlyCase = argv[2];
  if (argc > 3) connectorBinary = argv[3];
  bool ok = true;

  {
    const std::string bigRequest = echoRequest("big", mib * kMiB);
    ok &= measure(
        "request too large for bus", bigRequest.size() / double(kMiB),
        [&](FakeCloudHost& host) { host.sendText(bigRequest); },
        [](ConnectorProcess&, FakeCloudHost& host) { return responded(host, "big"); });
  }
  {
    const std::string fitsRequest = echoRequest("fits", 15 * kMiB);
    ok &= measure(
        "request relayed (15 MiB)", fitsRequest.size() / double(kMiB),
        [&](FakeCloudHost& host) { host.sendText(fitsRequest); },
        [](ConnectorProcess& proc, FakeCloudHost& host) {
          auto echo = proc.readRequest("load.echo", 600s);
          return echo && proc.reply(*echo, json{{"ok", true}}) && responded(host, "fits");
        });
  }

  const std::string base64 = orvane::encodeBase64(fileBytes(mib * kMiB));
  const std::string dir = "/tmp/message-memory-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    const std::string name = "message-memory-" + std::to_string(::getpid()) + ".bin";
    const std::string routeRequest =
        R"({"kind":"request","request_id":"route","method":"perception.route","params":)"
        R"({"message":"m","attachments":[{"file_name":")" +
        name + R"(","base64":")" + base64 + R"("}]}})";
    ok &= measure(
        "inline file saved", routeRequest.size() / double(kMiB),
        [&](FakeCloudHost& host) { host.sendText(routeRequest); },
        [](ConnectorProcess& proc, FakeCloudHost& host) {
          auto call = proc.readRequest("perception.route", 600s);
          return call && proc.reply(*call, json{{"ok", true}}) && responded(host, "route");
        });
    std::filesystem::remove("/tmp/uploads/" + name);
  }
  {
    std::string answer;
    ok &= measure(
        "knowledge-base download", (base64.size() + 100) / double(kMiB), [](FakeCloudHost&) {},
        [&](ConnectorProcess& proc, FakeCloudHost& host) {
          const json call = {
              {"jsonrpc", "2.0"},
              {"id", "download"},
              {"kind", "REQUEST"},
              {"method", "tool.execute"},
              {"params", {{"name", "talvo_kb_download_file"}, {"args", {{"dir", dir}}}}}};
          if (!proc.writeFrame(call)) return false;
          auto request = host.waitForMessage([](const FakeCloudHost::Message& m) {
            return m.kind() == "request" && m.json().value("method", "") == "kb.download_file";
          });
          if (!request) return false;
          const std::string id = request->json()["request_id"];
          host.sendText(R"({"kind":"response","request_id":")" + id +
                        R"(","status":"ok","result":{"success":true,"data":{"base64":")" + base64 +
                        R"(","file_name":"download.bin","size":1}}})");
          auto reply =
              proc.readFrameWhere([](const Frame& f) { return f.id() == "download"; }, 600s);
          if (reply) answer = reply->json["result"].dump();
          return reply && reply->json["result"]["success"] == true;
        });
    if (!ok) std::fprintf(stderr, "download answered %s\n", answer.c_str());
  }
  if (onlyCase.empty() || std::string_view("inline").starts_with(onlyCase) ||
      std::string_view("knowledge").starts_with(onlyCase)) {
    timeReference(base64, dir);
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
