// Both peers of a real connector process for the benchmarks that drive it at a pace: the plugin
// bus on its standard input and output (answering the hello and the connector's own calls, and
// writing whatever frames the benchmark gives it), and the cloud host as a WebSocket server on
// loopback that reads everything the connector sends, counts it, and answers each "ping" with a
// "pong" as a cloud host does. The cloud side reads the socket itself, so that it can count the
// reads that brought data: with the reader always waiting, each is one burst the connector wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline std::string frameText(std::string_view text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(text);
  return out;
}

// What the kernel says of the process: CPU seconds (user + system, every thread), context
// switches of every thread (each one a wake-up, or a preemption), resident and peak resident KiB.
struct ProcessFigures {
  double cpuSeconds = 0;
  long contextSwitches = 0;
  long residentKiB = 0;
  long peakKiB = 0;
};

inline long statusField(const std::string& path, const std::string& key) {
  std::ifstream status(path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

inline ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  const std::string base = "/proc/" + std::to_string(pid);
  // The process's CPU clock, to the nanosecond: /proc's counts are in 10 ms ticks.
  clockid_t clock;
  timespec cpu{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &cpu) != 0) {
    fail("cannot read the connector's CPU clock");
  }
  figures.cpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
  if (DIR* tasks = ::opendir((base + "/task").c_str())) {
    while (dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string status = base + "/task/" + entry->d_name + "/status";
      figures.contextSwitches += statusField(status, "voluntary_ctxt_switches:") +
                                 statusField(status, "nonvoluntary_ctxt_switches:");
    }
    ::closedir(tasks);
  }
  figures.residentKiB = statusField(base + "/status", "VmRSS:");
  figures.peakKiB = statusField(base + "/status", "VmHWM:");
  return figures;
}

// The connector, started with the cloud host's address and token in its environment.
class Connector {
 public:
  Connector(const std::string& binary, uint16_t cloudPort) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    std::string url = "CONNECTOR_HOST_WS_URL=ws://127.0.0.1:" + std::to_string(cloudPort) + "/ws";
    std::string token = "CONNECTOR_HOST_TOKEN=bench-token";
    char* env[] = {url.data(), token.data(), nullptr};
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, env) != 0) fail("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(devNull);
    toConnector = toChild[1];
    fromConnector = fromChild[0];
  }

  // Ends its standard input, the way an agent host stops it, and waits for it to exit.
  void stop() {
    ::close(toConnector);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }
  int toConnector = -1;
  int fromConnector = -1;

 private:
  pid_t pid_ = 0;
};

// The plugin bus: answers the hello, "event.subscribe" and every other call of the connector
// (a "chain.list" with no chains, which leaves the agent idle); writes what it is given.
class Bus {
 public:
  explicit Bus(Connector& connector) : connector_(connector) {
    thread_ = std::thread([this] { run(); });
  }
  ~Bus() {
    if (thread_.joinable()) thread_.join();
  }

  void waitForHello() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return helloSeen_; })) {
      fail("no hello from the connector");
    }
  }

  bool write(std::string_view frames) {
    std::lock_guard lock(writeMu_);
    return writeAll(connector_.toConnector, frames);
  }

 private:
  void run() {
    std::string pending;
    std::vector<char> chunk(256 * 1024);
    while (true) {
      const ssize_t got = ::read(connector_.fromConnector, chunk.data(), chunk.size());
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
      if (!replies.empty()) (void)write(replies);
    }
  }

  std::string answer(std::string_view text) {
    if (text.find(R"("kind":"REQUEST")") == std::string_view::npos) return {};
    const auto at = text.find(R"("id":")");
    if (at == std::string_view::npos) return {};
    const std::string id(text.substr(at + 6, text.find('"', at + 6) - at - 6));
    if (id == "hello-0") {
      std::lock_guard lock(mu_);
      helloSeen_ = true;
      cv_.notify_all();
    }
    const std::string result =
        text.find(R"("method":"chain.list")") != std::string_view::npos ? R"({"chains":[]})" : "{}";
    return frameText(R"({"jsonrpc":"2.0","id":")" + id + R"(","kind":"RESPONSE","result":)" +
                     result + "}");
  }

  Connector& connector_;
  std::thread thread_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool helloSeen_ = false;
};

// The cloud host: takes the connector's upgrade, then reads every frame it sends, counting
// messages, "brain.stream" frames and the reads that brought data, and answers each "ping".
class Cloud {
 public:
  Cloud() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  ~Cloud() {
    if (reader_.joinable()) reader_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Waits for the connector's dial and starts reading.
  void accept() {
    boost::beast::websocket::stream<tcp::socket> ws(io_);
    acceptor_.accept(ws.next_layer());
    ws.accept();
    socket_ = std::move(ws.next_layer());
    reader_ = std::thread([this] { read(); });
  }

  long messages() const { return messages_; }
  long streamFrames() const { return streamFrames_; }
  long reads() const { return reads_; }
  long bytes() const { return bytes_; }

 private:
  void read() {
    std::string buffer;
    std::vector<char> chunk(256 * 1024);
    while (true) {
      const ssize_t got = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
      if (got <= 0) return;
      ++reads_;
      bytes_ += got;
      buffer.append(chunk.data(), static_cast<size_t>(got));
      size_t used = 0;
      while (true) {
        const size_t frameEnd = nextFrame(buffer, used);
        if (frameEnd == 0) break;
        used = frameEnd;
      }
      buffer.erase(0, used);
    }
  }

  // Decodes the client frame at `at`; the offset past it, or 0 when it is not all there.
  size_t nextFrame(std::string& buffer, size_t at) {
    if (buffer.size() - at < 2) return 0;
    const auto* p = reinterpret_cast<unsigned char*>(buffer.data() + at);
    const int opcode = p[0] & 0x0f;
    uint64_t length = p[1] & 0x7f;
    size_t header = 2;
    if (length == 126) {
      if (buffer.size() - at < 4) return 0;
      length = (uint64_t{p[2]} << 8) | p[3];
      header = 4;
    } else if (length == 127) {
      if (buffer.size() - at < 10) return 0;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      header = 10;
    }
    const bool masked = (p[1] & 0x80) != 0;
    const size_t total = header + (masked ? 4 : 0) + length;
    if (buffer.size() - at < total) return 0;
    std::string payload = buffer.substr(at + header + (masked ? 4 : 0), length);
    if (masked) {
      const unsigned char* mask = p + header;
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(mask[i % 4]);
    }
    if (opcode == 1 || opcode == 2) {
      ++messages_;
      if (payload.find(R"("topic":"brain.stream")") != std::string::npos) ++streamFrames_;
      if (payload.find(R"("kind":"ping")") != std::string::npos) {
        sendText(R"({"kind":"pong","ts":1})");
      }
    }
    return at + total;
  }

  void sendText(std::string_view text) {
    std::string frame{static_cast<char>(0x81), static_cast<char>(text.size())};
    frame.append(text);
    (void)::send(socket_.native_handle(), frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  std::thread reader_;
  std::atomic<long> messages_ = 0;
  std::atomic<long> streamFrames_ = 0;
  std::atomic<long> reads_ = 0;
  std::atomic<long> bytes_ = 0;
};

}  // namespace bench
