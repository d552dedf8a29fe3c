// Both peers of a real connector process for the benchmarks that drive it at a pace: the plugin
// bus on its standard input and output (answering the hello and the connector's own calls, and
// writing whatever frames the benchmark gives it), and the cloud host as a WebSocket server on
// loopback that reads everything the connector sends, counts it, and answers each "ping" with a
// "pong" as a cloud host does. The cloud side reads the socket itself, so that it can count the
// reads that brought data: with the reader always waiting, each is one burst the connector wrote.
// It reads a message a piece at a time, never whole, so that a message of gigabytes costs the
// benchmark no memory: the value of each "base64" member is handed on in pieces and left out of
// the text that the benchmark sees.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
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

// The "id" of a bus envelope as the connector writes it (its first member of that name).
inline std::string idOf(std::string_view text) {
  const auto at = text.find(R"("id":")");
  if (at == std::string_view::npos) return {};
  const auto end = text.find('"', at + 6);
  return std::string(text.substr(at + 6, end == std::string_view::npos ? 0 : end - at - 6));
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

// The connector, started with the cloud host's address and token in its environment, its log
// (standard error) going to `logPath`, or nowhere.
class Connector {
 public:
  Connector(const std::string& binary, uint16_t cloudPort, const std::string& logPath = {}) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const int log = logPath.empty()
                        ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) fail("cannot open the connector's log");
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    std::string url = "CONNECTOR_HOST_WS_URL=ws://127.0.0.1:" + std::to_string(cloudPort) + "/ws";
    std::string token = "CONNECTOR_HOST_TOKEN=bench-token";
    char* env[] = {url.data(), token.data(), nullptr};
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, env) != 0) fail("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(log);
    toConnector = toChild[1];
    fromConnector = fromChild[0];
  }

  // Lets go of this process's ends of the connector's pipes, once a bus in a process of its own
  // holds them: its standard input then ends when that process closes it.
  void closePipes() {
    ::close(toConnector);
    ::close(fromConnector);
    toConnector = fromConnector = -1;
  }

  // Ends its standard input, the way an agent host stops it (unless the pipes were handed on),
  // and waits for it to exit.
  void stop() {
    if (toConnector >= 0) ::close(toConnector);
    toConnector = -1;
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
// (a "chain.list" with no chains, which leaves the agent idle); writes what it is given. Each
// frame the connector writes is shown first to `observe`, on the bus's reading thread.
class Bus {
 public:
  using Observer = std::function<void(std::string_view text)>;

  explicit Bus(Connector& connector) : Bus(connector.toConnector, connector.fromConnector) {}
  Bus(int toConnector, int fromConnector, Observer observe = {})
      : toConnector_(toConnector), fromConnector_(fromConnector), observe_(std::move(observe)) {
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
    return writeAll(toConnector_, frames);
  }

 private:
  void run() {
    std::string pending;
    std::vector<char> chunk(256 * 1024);
    while (true) {
      const ssize_t got = ::read(fromConnector_, chunk.data(), chunk.size());
      if (got <= 0) return;
      pending.append(chunk.data(), static_cast<size_t>(got));
      std::string replies;
      size_t used = 0;
      while (pending.size() - used >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(pending.data() + used);
        const uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) |
                           uint32_t{h[3]};
        if (pending.size() - used - 4 < n) break;
        const std::string_view text = std::string_view(pending).substr(used + 4, n);
        if (observe_) observe_(text);
        replies += answer(text);
        used += 4 + n;
      }
      pending.erase(0, used);
      if (!replies.empty()) (void)write(replies);
    }
  }

  std::string answer(std::string_view text) {
    if (text.find(R"("kind":"REQUEST")") == std::string_view::npos) return {};
    const std::string id = idOf(text);
    if (id.empty()) return {};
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

  int toConnector_;
  int fromConnector_;
  Observer observe_;
  std::thread thread_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool helloSeen_ = false;
};

// The text of one message as it arrives in pieces, less the value of every "base64" member,
// which goes to `setAside` a piece at a time instead (the member stays, its value empty).
class MessageText {
 public:
  using Pieces = std::function<void(std::string_view piece)>;

  void append(const char* p, size_t n, const Pieces& setAside) {
    static constexpr std::string_view kBase64 = R"("base64":")";
    while (n > 0) {
      if (inBase64_) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', n));
        const size_t run = quote != nullptr ? static_cast<size_t>(quote - p) : n;
        if (run > 0 && setAside) setAside(std::string_view(p, run));
        setAsideBytes_ += run;
        p += run;
        n -= run;
        if (quote != nullptr) inBase64_ = false;
        continue;
      }
      const size_t from = text_.size() >= kBase64.size() ? text_.size() - kBase64.size() + 1 : 0;
      text_.append(p, n);
      const size_t at = text_.find(kBase64, from);
      if (at == std::string::npos) return;
      // What followed the member's opening quote is the start of its value.
      const size_t rest = text_.size() - (at + kBase64.size());
      text_.resize(at + kBase64.size());
      p += n - rest;
      n = rest;
      inBase64_ = true;
    }
  }

  const std::string& text() const { return text_; }
  uint64_t setAsideBytes() const { return setAsideBytes_; }
  void clear() {
    text_.clear();
    inBase64_ = false;
    setAsideBytes_ = 0;
  }

 private:
  std::string text_;
  bool inBase64_ = false;
  uint64_t setAsideBytes_ = 0;
};

// A frame for the connector, a text message unless `first` says otherwise: `head`, then the
// contents of the file at `filePath` when one is named, read a piece at a time as the frame goes
// out, then `tail`.
struct OutgoingMessage {
  std::string head;
  std::string filePath;
  std::string tail;
  int first = 0x81;
};

// The cloud host: takes the connector's upgrade, then reads every frame it sends, counting
// messages, "brain.stream" frames and the reads that brought data, and answers each "ping".
// Messages to the connector go out one after another from a thread of their own, so that the
// reading never waits behind a large one.
class Cloud {
 public:
  // Called on the reading thread with each whole data message, its "base64" values left out.
  using MessageHandler = std::function<void(std::string_view text)>;

  Cloud() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  ~Cloud() {
    {
      std::lock_guard lock(sendMu_);
      stopping_ = true;
    }
    sendCv_.notify_all();
    if (sender_.joinable()) sender_.join();
    if (reader_.joinable()) reader_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Both are set before `accept`, and read by the reading thread only.
  void onMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
  void setAsideBase64(MessageText::Pieces pieces) { setAside_ = std::move(pieces); }

  // Waits, at most a minute, for the connector's dial and starts reading.
  void accept() {
    pollfd waiting{acceptor_.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 60'000) != 1) fail("the connector did not dial the cloud host");
    boost::beast::websocket::stream<tcp::socket> ws(io_);
    acceptor_.accept(ws.next_layer());
    ws.accept();
    socket_ = std::move(ws.next_layer());
    reader_ = std::thread([this] { read(); });
    sender_ = std::thread([this] { sendQueued(); });
  }

  void send(OutgoingMessage message) {
    {
      std::lock_guard lock(sendMu_);
      outgoing_.push_back(std::move(message));
    }
    sendCv_.notify_all();
  }

  long messages() const { return messages_; }
  long streamFrames() const { return streamFrames_; }
  long reads() const { return reads_; }
  long bytes() const { return bytes_; }

 private:
  void read() {
    std::vector<char> chunk(256 * 1024);
    while (true) {
      const ssize_t got = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
      if (got <= 0) return;
      ++reads_;
      bytes_ += got;
      take(chunk.data(), static_cast<size_t>(got));
    }
  }

  // Takes the next bytes of the stream of client frames: headers whole, payloads as they come.
  void take(char* p, size_t n) {
    while (n > 0) {
      if (!inPayload_) {
        header_.push_back(static_cast<unsigned char>(*p++));
        --n;
        if (header_.size() == headerSize()) startPayload();
        continue;
      }
      const size_t run = static_cast<size_t>(std::min<uint64_t>(n, payloadLeft_));
      unmask(p, run);
      if (opcode_ >= 8) {
        control_.append(p, run);
      } else {
        message_.append(p, run, setAside_);
      }
      p += run;
      n -= run;
      payloadLeft_ -= run;
      if (payloadLeft_ == 0) endFrame();
    }
  }

  size_t headerSize() const {
    if (header_.size() < 2) return 2;
    const unsigned length = header_[1] & 0x7f;
    const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    return 2 + extended + ((header_[1] & 0x80) != 0 ? 4 : 0);
  }

  void startPayload() {
    const unsigned length = header_[1] & 0x7f;
    size_t at = 2;
    payloadLeft_ = length;
    if (length >= 126) {
      const size_t bytes = length == 126 ? 2 : 8;
      payloadLeft_ = 0;
      for (size_t i = 0; i < bytes; ++i) payloadLeft_ = (payloadLeft_ << 8) | header_[at + i];
      at += bytes;
    }
    masked_ = (header_[1] & 0x80) != 0;
    if (masked_) std::memcpy(mask_, header_.data() + at, 4);
    maskAt_ = 0;
    fin_ = (header_[0] & 0x80) != 0;
    opcode_ = header_[0] & 0x0f;
    header_.clear();
    inPayload_ = true;
    if (payloadLeft_ == 0) endFrame();
  }

  void unmask(char* p, size_t n) {
    if (!masked_) return;
    size_t i = 0;
    // Eight bytes at a time, the key turned to where this run starts in the frame.
    uint64_t key = 0;
    for (int b = 0; b < 8; ++b) {
      key |= uint64_t{mask_[(maskAt_ + static_cast<uint64_t>(b)) % 4]} << (8 * b);
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      word ^= key;
      std::memcpy(p + i, &word, 8);
    }
    for (; i < n; ++i) p[i] ^= static_cast<char>(mask_[(maskAt_ + i) % 4]);
    maskAt_ += n;
  }

  void endFrame() {
    inPayload_ = false;
    if (opcode_ == 9) send({control_, {}, {}, 0x8a});
    if (opcode_ >= 8) {
      control_.clear();
      return;
    }
    if (!fin_) return;
    ++messages_;
    const std::string& text = message_.text();
    if (text.find(R"("topic":"brain.stream")") != std::string::npos) ++streamFrames_;
    if (text.find(R"("kind":"ping")") != std::string::npos) {
      send({R"({"kind":"pong","ts":1})", {}, {}});
    } else if (onMessage_) {
      onMessage_(text);
    }
    message_.clear();
  }

  void sendQueued() {
    while (true) {
      std::unique_lock lock(sendMu_);
      sendCv_.wait(lock, [&] { return stopping_ || !outgoing_.empty(); });
      if (outgoing_.empty()) return;
      OutgoingMessage message = std::move(outgoing_.front());
      outgoing_.pop_front();
      lock.unlock();
      if (!sendMessage(message)) return;
    }
  }

  // Only the sending thread writes the socket: a message goes out as one frame, and nothing
  // may come between the pieces of its payload.
  bool sendMessage(const OutgoingMessage& message) {
    if (message.filePath.empty()) {
      return sendAll(frameHeader(message.first, message.head.size() + message.tail.size()) +
                     message.head + message.tail);
    }
    const int fd = ::open(message.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) fail("cannot read " + message.filePath);
    const uint64_t length =
        message.head.size() + static_cast<uint64_t>(st.st_size) + message.tail.size();
    bool sent = sendAll(frameHeader(message.first, length) + message.head);
    std::vector<char> piece(1 << 20);
    for (uint64_t left = static_cast<uint64_t>(st.st_size); sent && left > 0;) {
      const ssize_t got = ::read(fd, piece.data(), std::min<uint64_t>(left, piece.size()));
      if (got <= 0) fail("cannot read " + message.filePath);
      sent = sendAll(std::string_view(piece.data(), static_cast<size_t>(got)));
      left -= static_cast<uint64_t>(got);
    }
    ::close(fd);
    return sent && sendAll(message.tail);
  }

  static std::string frameHeader(int first, uint64_t length) {
    std::string header{static_cast<char>(first)};
    if (length < 126) {
      header += static_cast<char>(length);
    } else if (length <= 0xffff) {
      header += static_cast<char>(126);
      header += static_cast<char>(length >> 8);
      header += static_cast<char>(length);
    } else {
      header += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>(length >> shift);
    }
    return header;
  }

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  std::thread reader_;
  std::thread sender_;
  MessageHandler onMessage_;
  MessageText::Pieces setAside_;

  // The frame being read.
  std::vector<unsigned char> header_;
  bool inPayload_ = false;
  uint64_t payloadLeft_ = 0;
  bool masked_ = false;
  unsigned char mask_[4] = {};
  uint64_t maskAt_ = 0;
  bool fin_ = false;
  int opcode_ = 0;
  std::string control_;
  MessageText message_;

  std::mutex sendMu_;
  std::condition_variable sendCv_;
  std::deque<OutgoingMessage> outgoing_;
  bool stopping_ = false;

  std::atomic<long> messages_ = 0;
  std::atomic<long> streamFrames_ = 0;
  std::atomic<long> reads_ = 0;
  std::atomic<long> bytes_ = 0;
};

}  // namespace bench
