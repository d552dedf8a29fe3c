// Load tool for the request relay: plays both peers of a real connector process on loopback
// (the plugin bus on its stdin/stdout, the cloud host as a WebSocket server) and measures a
// relayed request's round trip, cloud "request" -> bus REQUEST -> RESPONSE -> cloud "response".
//
//   relay_load <path-to-orvane-cloud-connector> [requests=20000] [window=256] [burst=10000]
//              [stdout=pipe|file]
//
// With `file`, the connector's standard output is a regular file that the bus reads as it
// grows (woken by inotify), so the connector writes the bus from a thread of its own rather
// than from its loop, as it does for a file, /dev/null or a terminal. Reports the latency at one
// request in flight (p50, p99), requests per second with `window` requests in flight, the
// connector's peak RSS after `burst` requests held in flight at once, and last the connector's
// context switches (all its threads: each a wake-up, or a preemption) and own CPU time (user +
// system) per relayed request at `window`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_peers.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "relay_load: %s\n", what.c_str());
  std::exit(1);
}

// False when the connector's stdin could not take all of `bytes`.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string frameText(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + text;
}

std::string frame(const nlohmann::json& envelope) {
  return frameText(envelope.dump());
}

// The plugin bus: answers the hello and every relayed request. While `holdUntil` is above
// zero, requests are collected and answered together once that many have arrived.
class FakeBus {
 public:
  // `grown`, when not -1, is an inotify descriptor watching `fromConnector`, a regular file.
  FakeBus(int toConnector, int fromConnector, int grown)
      : in_(toConnector), out_(fromConnector), grown_(grown) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeBus() {
    if (thread_.joinable()) thread_.join();
  }

  // Ends the connector's stdin, which ends the connector.
  void endConnectorInput() {
    ending_ = true;
    ::close(in_);
  }

  void holdUntil(size_t count) {
    std::lock_guard lock(mu_);
    holdUntil_ = count;
  }
  void waitForHello() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return helloSeen_; })) {
      fail("no hello from the connector");
    }
  }

 private:
  void run() {
    // Reads what the connector has written, answers every request in it with one write,
    // as a bus that is keeping up would.
    std::string pending;
    std::vector<char> chunk(256 * 1024);
    while (true) {
      const ssize_t got = readMore(chunk);
      if (got <= 0) return;
      pending.append(chunk.data(), static_cast<size_t>(got));
      std::string replies;
      size_t used = 0;
      while (pending.size() - used >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(pending.data() + used);
        const uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) |
                           uint32_t{h[3]};
        if (pending.size() - used - 4 < n) break;
        replies += answer(std::string_view(pending).substr(used + 4, n));
        used += 4 + n;
      }
      pending.erase(0, used);
      // The connector's own calls (the idle monitor's polls, the stream subscription) come on
      // timers of their own and may still be answered while the run ends its stdin.
      if (!replies.empty() && !writeAll(in_, replies) && !ending_) {
        fail("write to connector stdin failed");
      }
    }
  }

  // A pipe's read waits for data; a file's ends at its current end, so the bus waits for the
  // file to grow, until the run ends.
  ssize_t readMore(std::vector<char>& chunk) {
    while (true) {
      const ssize_t got = ::read(out_, chunk.data(), chunk.size());
      if (got != 0 || grown_ < 0 || ending_) return got;
      pollfd changed{grown_, POLLIN, 0};
      if (::poll(&changed, 1, 100) <= 0) continue;
      char events[4096];
      (void)::read(grown_, events, sizeof events);
    }
  }

  // The reply to one frame: the hello's, or a relayed request's (held back while a burst
  // is being collected). Ids are found by text, not by parsing, to keep the bus cheap.
  std::string answer(std::string_view text) {
    const std::string id = idOf(text);
    if (id == "hello-0") {
      std::lock_guard lock(mu_);
      helloSeen_ = true;
      cv_.notify_all();
      return frame({{"jsonrpc", "2.0"}, {"id", id}, {"kind", "RESPONSE"}, {"result", {}}});
    }
    if (id.rfind("host-", 0) != 0 || text.find(R"("kind":"REQUEST")") == std::string::npos) {
      return {};
    }
    std::string reply =
        R"({"jsonrpc":"2.0","id":")" + id + R"(","kind":"RESPONSE","result":{"ok":true}})";
    reply = frameText(reply);
    std::lock_guard lock(mu_);
    if (holdUntil_ == 0) return reply;
    held_ += reply;
    if (++heldCount_ < holdUntil_) return {};
    std::string batch;
    batch.swap(held_);
    heldCount_ = 0;
    holdUntil_ = 0;
    return batch;
  }

  static std::string idOf(std::string_view text) {
    const auto at = text.find(R"("id":")");
    if (at == std::string_view::npos) return {};
    const auto begin = at + 6;
    return std::string(text.substr(begin, text.find('"', begin) - begin));
  }

  int in_;
  int out_;
  int grown_;
  std::atomic<bool> ending_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool helloSeen_ = false;
  size_t holdUntil_ = 0;
  size_t heldCount_ = 0;
  std::string held_;
};

class CloudPeer {
 public:
  explicit CloudPeer(websocket::stream<tcp::socket>& ws) : ws_(ws) {}

  void sendRequest(size_t n) {
    nlohmann::json request = {{"kind", "request"},
                              {"request_id", "r" + std::to_string(n)},
                              {"method", "chains.echo"},
                              {"params", {{"n", n}, {"text", "hello from the cloud"}}}};
    ws_.write(asio::buffer(request.dump()));
  }

  // Reads until the next "response"; other messages (register, pings) are skipped.
  void awaitResponse() {
    while (true) {
      buffer_.clear();
      ws_.read(buffer_);
      const std::string text = beast::buffers_to_string(buffer_.data());
      if (text.find(R"("kind":"response")") != std::string::npos) {
        if (text.find(R"("status":"ok")") == std::string::npos) {
          fail("relayed request failed: " + text);
        }
        return;
      }
    }
  }

 private:
  websocket::stream<tcp::socket>& ws_;
  beast::flat_buffer buffer_;
};

// A fresh file for the connector's standard output: its read end in `ends[0]`, its write end in
// `ends[1]`; returns an inotify descriptor that becomes readable as the file grows. The file's
// name is gone at once: the descriptors keep it while the run lasts.
int openOutputFile(int ends[2]) {
  char path[] = "/tmp/relay_load_stdout_XXXXXX";
  ends[1] = ::mkostemp(path, O_CLOEXEC);
  if (ends[1] < 0) fail("mkostemp");
  ends[0] = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const int grown = ::inotify_init1(IN_CLOEXEC);
  if (ends[0] < 0 || grown < 0 || ::inotify_add_watch(grown, path, IN_MODIFY) < 0) {
    fail("cannot watch the output file");
  }
  ::unlink(path);
  return grown;
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: relay_load <connector> [requests] [window] [burst]");
  const size_t requests = argc > 2 ? std::stoul(argv[2]) : 20000;
  const size_t window = argc > 3 ? std::stoul(argv[3]) : 256;
  const size_t burst = argc > 4 ? std::stoul(argv[4]) : 10000;
  const bool toFile = argc > 5 && std::string(argv[5]) == "file";
  ::signal(SIGPIPE, SIG_IGN);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();

  int toChild[2];
  int fromChild[2];
  int grown = -1;
  if (::pipe2(toChild, O_CLOEXEC) != 0) fail("pipe");
  if (toFile) {
    grown = openOutputFile(fromChild);
  } else if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devNull, 2);
  std::string url = "CONNECTOR_HOST_WS_URL=ws://127.0.0.1:" + std::to_string(port) + "/ws";
  std::string token = "CONNECTOR_HOST_TOKEN=load-test-token";
  char* childEnv[] = {url.data(), token.data(), nullptr};
  char* childArgv[] = {argv[1], nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[1], &actions, nullptr, childArgv, childEnv) != 0) fail("spawn");
  ::close(toChild[0]);
  ::close(fromChild[1]);

  FakeBus bus(toChild[1], fromChild[0], grown);
  bus.waitForHello();

  websocket::stream<tcp::socket> ws(io);
  acceptor.accept(ws.next_layer());
  ws.accept();
  ws.text(true);
  ws.read_message_max(0);
  CloudPeer cloud(ws);

  // 1. Latency with one request in flight.
  const size_t sequential = std::min<size_t>(requests, 5000);
  std::vector<double> micros;
  micros.reserve(sequential);
  for (size_t i = 0; i < sequential; ++i) {
    const auto start = Clock::now();
    cloud.sendRequest(i);
    cloud.awaitResponse();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }

  // 2. Throughput with `window` requests in flight, and the connector's CPU time for them.
  const bench::ProcessFigures before = bench::figuresOf(pid);
  const auto start = Clock::now();
  size_t sent = 0;
  for (; sent < std::min(window, requests); ++sent) cloud.sendRequest(sent);
  for (size_t done = 0; done < requests; ++done) {
    cloud.awaitResponse();
    if (sent < requests) cloud.sendRequest(sent++);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bench::ProcessFigures after = bench::figuresOf(pid);
  const double cpuPerRequest =
      (after.cpuSeconds - before.cpuSeconds) / static_cast<double>(requests);
  const double switchesPerRequest =
      static_cast<double>(after.contextSwitches - before.contextSwitches) /
      static_cast<double>(requests);

  // 3. Memory with `burst` requests in flight at once: the bus answers none until all arrived.
  bus.holdUntil(burst);
  for (size_t i = 0; i < burst; ++i) cloud.sendRequest(i);
  for (size_t i = 0; i < burst; ++i) cloud.awaitResponse();
  const long rss = bench::figuresOf(pid).peakKiB;

  std::printf("latency, 1 in flight (%zu requests): p50 %.0f us, p99 %.0f us\n", sequential,
              percentile(micros, 0.50), percentile(micros, 0.99));
  std::printf("throughput, %zu in flight (%zu requests): %.0f requests/s\n", window, requests,
              static_cast<double>(requests) / seconds);
  std::printf("peak RSS after %zu requests in flight at once: %.1f MiB\n", burst,
              static_cast<double>(rss) / 1024.0);
  std::printf("connector context switches per relayed request, %zu in flight: %.2f\n", window,
              switchesPerRequest);
  std::printf("connector CPU per relayed request, %zu in flight: %.1f us\n", window,
              cpuPerRequest * 1e6);

  bus.endConnectorInput();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
