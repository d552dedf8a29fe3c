// The four ways a file moves through the real connector binary, each with a file of a given size
// made for the run, between peers played here on loopback:
//   download  the cloud host asks "file.download"; the connector answers with the file's base64;
//   inline    the cloud host sends "perception.route" with the file inline; the connector saves it
//             under /tmp/uploads and asks the bus with the rewritten params;
//   kb        the bus calls the tool talvo_kb_download_file; the cloud host answers the
//             connector's "kb.download_file" with the file's base64; the connector saves it;
//   upload    the bus sends "transmission.send" with the file attached; the connector uploads it
//             to an upload service here.
// For each move it reports the time from the first request to the last answer, the connector's
// CPU (every thread) and the rise of its peak resident set over the connector at rest; the
// reference command on the same file just after (`base64 -w0` for a download, `base64 -d` for
// the two ways that decode, `md5sum` for an upload); and the longest wait of a bus "heartbeat"
// asked every 5 ms meanwhile. The bus is played by this program run again as a process of its
// own (`--bus-side`), which holds the connector's pipes and does nothing but answer and ask, so
// that neither the benchmark's own work nor the kernel's scheduling of its threads shows up as
// the connector's wait. Every byte that arrives is checked against the file: the download's base64
// against `base64 -w0`'s, saved and uploaded files against the file itself.
//
//   file_moves <connector> [--runs N] [--perf "ARGS"] WAY:SIZE...
//   file_moves <connector> --way download --size 256M
//   file_moves <connector> --all           # download:256M download:1G inline:150M kb:150M
//   upload:256M
//
// SIZE is bytes, or a number with K, M or G (binary units). `--perf "stat -e task-clock"` runs
// `perf ARGS -p PID` on the connector during each move. The files are made in a directory of
// their own under /tmp and removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_peers.h"
#include "upload_service.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1024 * 1024;
// Long enough for a move of gigabytes on a slow day; a bound all the same.
constexpr auto kMoveLimit = 20min;

// The bus side's descriptors, as it is started.
constexpr int kToConnector = 3;
constexpr int kFromConnector = 4;
constexpr int kControlIn = 5;
constexpr int kControlOut = 6;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One frame of the pipes between this program and its bus side: the bus's own framing.
std::optional<std::string> readFrame(int fd) {
  const auto readExactly = [fd](char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  unsigned char h[4];
  if (!readExactly(reinterpret_cast<char*>(h), 4)) return std::nullopt;
  const uint32_t n =
      (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | uint32_t{h[3]};
  std::string text(n, '\0');
  if (!readExactly(text.data(), n)) return std::nullopt;
  return text;
}

// Texts handed from one thread to another, taken by whoever waits for one that fits.
class Inbox {
 public:
  void put(std::string text) {
    {
      std::lock_guard lock(mu_);
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  template <typename Pred>
  std::optional<std::string> take(Pred fits, Clock::duration limit) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      const auto it = std::find_if(texts_.begin(), texts_.end(), fits);
      if (it != texts_.end()) {
        found = std::move(*it);
        texts_.erase(it);
        return true;
      }
      return closed_;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  bool closed_ = false;
};

// Whether bytes given in pieces are, in order, exactly the bytes of a file.
class FileComparer {
 public:
  explicit FileComparer(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(1 << 20) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) bench::fail("cannot read " + path);
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileComparer() { ::close(fd_); }
  FileComparer(const FileComparer&) = delete;
  FileComparer& operator=(const FileComparer&) = delete;

  void feed(std::string_view bytes) {
    std::lock_guard lock(mu_);
    seen_ += bytes.size();
    while (same_ && !bytes.empty()) {
      const ssize_t got = ::read(fd_, buffer_.data(), std::min(bytes.size(), buffer_.size()));
      if (got <= 0 || std::memcmp(buffer_.data(), bytes.data(), static_cast<size_t>(got)) != 0) {
        same_ = false;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(got));
    }
  }

  // Reads the file at `path` through `feed`.
  void feedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) bench::fail("cannot read " + path);
    std::vector<char> piece(1 << 20);
    ssize_t got;
    while ((got = ::read(fd, piece.data(), piece.size())) > 0) {
      feed(std::string_view(piece.data(), static_cast<size_t>(got)));
    }
    ::close(fd);
  }

  bool whole() {
    std::lock_guard lock(mu_);
    return same_ && seen_ == size_;
  }
  uint64_t seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  int fd_;
  std::vector<char> buffer_;
  uint64_t size_ = 0;
  uint64_t seen_ = 0;
  bool same_ = true;
};

// Random bytes, written a mebibyte at a time.
void writeRandomFile(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) bench::fail("cannot make " + path);
  std::vector<uint64_t> piece(kMiB / 8);
  uint64_t state = 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(::getpid());
  for (uint64_t left = size; left > 0;) {
    for (uint64_t& word : piece) {  // splitmix64
      uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kMiB));
    if (!bench::writeAll(fd, std::string_view(reinterpret_cast<char*>(piece.data()), n))) {
      bench::fail("cannot write " + path);
    }
    left -= n;
  }
  ::close(fd);
}

struct CommandRun {
  std::string shown;
  double seconds = 0;
  double cpuSeconds = 0;
};

// Runs a command with its standard output to `outPath`, timed, with its own CPU (getrusage of
// the child).
CommandRun runCommand(const std::vector<std::string>& args, const std::string& outPath,
                      const std::string& shown) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    bench::fail("cannot run " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  CommandRun run{shown, secondsSince(start), 0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::fail(shown + " failed");
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// `perf ARGS -p PID` on the connector while a move runs.
class PerfDuring {
 public:
  PerfDuring(const std::string& args, pid_t target) {
    if (args.empty()) return;
    std::istringstream words(args);
    std::vector<std::string> parts{"perf"};
    for (std::string word; words >> word;) parts.push_back(word);
    parts.push_back("-p");
    parts.push_back(std::to_string(target));
    std::vector<char*> argv;
    for (std::string& part : parts) argv.push_back(part.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "perf", nullptr, nullptr, argv.data(), environ) != 0) {
      bench::fail("cannot run perf");
    }
    // perf attaches to the threads one by one once started.
    std::this_thread::sleep_for(500ms);
  }
  ~PerfDuring() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PerfDuring(const PerfDuring&) = delete;
  PerfDuring& operator=(const PerfDuring&) = delete;

 private:
  pid_t pid_ = 0;
};

// ---- The bus side: a process of its own that holds the connector's pipes. ----

// Asks the connector "heartbeat" every 5 ms, with at most a hundred unanswered at once (the
// first one unanswered already shows the wait); keeps the longest wait for an answer.
class HeartbeatProbe {
 public:
  explicit HeartbeatProbe(bench::Bus& bus) : bus_(bus) {}
  ~HeartbeatProbe() {
    if (thread_.joinable()) (void)stop();
  }
  HeartbeatProbe(const HeartbeatProbe&) = delete;
  HeartbeatProbe& operator=(const HeartbeatProbe&) = delete;

  void start() {
    std::lock_guard lock(mu_);
    longest_ = Clock::duration::zero();
    asked_ = 0;
    asking_ = true;
    thread_ = std::thread([this] { ask(); });
  }

  // Stops asking, waits a bounded time for the answers still due, and says how it went.
  std::string stop() {
    {
      std::lock_guard lock(mu_);
      asking_ = false;
    }
    cv_.notify_all();
    thread_.join();
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return unanswered_.empty(); });
    Clock::duration longest = longest_;
    for (const auto& [id, sent] : unanswered_) longest = std::max(longest, Clock::now() - sent);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
    std::string report = "probe " + std::to_string(micros) + " " + std::to_string(asked_) + " " +
                         std::to_string(unanswered_.size());
    unanswered_.clear();
    return report;
  }

  // Takes a frame from the connector; true when it answered a heartbeat of the probe's.
  bool answered(std::string_view text) {
    const std::string id = bench::idOf(text);
    if (id.rfind("hb-", 0) != 0) return false;
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    const auto it = unanswered_.find(id);
    if (it != unanswered_.end()) {
      longest_ = std::max(longest_, now - it->second);
      unanswered_.erase(it);
    }
    cv_.notify_all();
    return true;
  }

 private:
  void ask() {
    auto next = Clock::now();
    std::unique_lock lock(mu_);
    while (asking_) {
      if (unanswered_.size() < 100) {
        const std::string id = "hb-" + std::to_string(++counter_);
        unanswered_.emplace(id, Clock::now());
        ++asked_;
        lock.unlock();
        (void)bus_.write(bench::frameText(R"({"jsonrpc":"2.0","id":")" + id +
                                          R"(","kind":"REQUEST","method":"heartbeat"})"));
        lock.lock();
      }
      next += 5ms;
      cv_.wait_until(lock, next, [&] { return !asking_; });
    }
  }

  bench::Bus& bus_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  std::map<std::string, Clock::time_point> unanswered_;
  Clock::duration longest_{};
  long counter_ = 0;
  long asked_ = 0;
  bool asking_ = false;
};

// Commands from the benchmark, one a frame: "send " and a bus frame's text, "probe on",
// "probe off" (answered "probe MICROS ASKED UNANSWERED"), "quit". What it hands back: "hello"
// once the connector's hello is answered, and "frame " and the text of every reply the
// connector writes and of each "perception.route" it asks, heartbeats aside.
int runBusSide() {
  std::mutex outMu;
  const auto report = [&outMu](std::string_view text) {
    std::lock_guard lock(outMu);
    if (!bench::writeAll(kControlOut, bench::frameText(text))) std::exit(1);
  };
  HeartbeatProbe* probe = nullptr;
  std::mutex probeMu;
  bench::Bus bus(kToConnector, kFromConnector, [&](std::string_view text) {
    {
      std::lock_guard lock(probeMu);
      if (probe != nullptr && probe->answered(text)) return;
    }
    const bool reply = text.find(R"("kind":"REQUEST")") == std::string_view::npos;
    if (reply || text.find(R"("method":"perception.route")") != std::string_view::npos) {
      report("frame " + std::string(text));
    }
  });
  HeartbeatProbe heartbeats(bus);
  {
    std::lock_guard lock(probeMu);
    probe = &heartbeats;
  }
  bus.waitForHello();
  report("hello");
  while (auto command = readFrame(kControlIn)) {
    if (command->rfind("send ", 0) == 0) {
      if (!bus.write(bench::frameText(std::string_view(*command).substr(5)))) break;
    } else if (*command == "probe on") {
      heartbeats.start();
    } else if (*command == "probe off") {
      report(heartbeats.stop());
    } else if (*command == "quit") {
      break;
    }
  }
  // The connector ends with its standard input; the bus reads its output to the end.
  ::close(kToConnector);
  std::lock_guard lock(probeMu);
  probe = nullptr;
  return 0;
}

// ---- The benchmark's side. ----

struct ProbeReport {
  double longestMs = 0;
  long asked = 0;
  long unanswered = 0;
};

// The bus side, started from this program's own binary with the connector's pipes.
class BusSide {
 public:
  explicit BusSide(bench::Connector& connector) {
    int control[2];
    int back[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(back, O_CLOEXEC) != 0) bench::fail("pipe");
    // Moved out of the way of the numbers they take in the child first.
    const int sources[] = {connector.toConnector, connector.fromConnector, control[0], back[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> high;
    for (int i = 0; i < 4; ++i) {
      high.push_back(::fcntl(sources[i], F_DUPFD_CLOEXEC, 100));
      posix_spawn_file_actions_adddup2(&actions, high.back(), kToConnector + i);
    }
    char self[] = "/proc/self/exe";
    char mode[] = "--bus-side";
    char* argv[] = {self, mode, nullptr};
    if (::posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) {
      bench::fail("cannot start the bus side");
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : high) ::close(fd);
    ::close(control[0]);
    ::close(back[1]);
    toBus_ = control[1];
    fromBus_ = back[0];
    reader_ = std::thread([this] {
      while (auto text = readFrame(fromBus_)) inbox_.put(std::move(*text));
      inbox_.close();
    });
  }
  ~BusSide() {
    quit();
    reader_.join();
    ::close(fromBus_);
  }
  BusSide(const BusSide&) = delete;
  BusSide& operator=(const BusSide&) = delete;

  void waitForHello() {
    if (!inbox_.take([](const std::string& t) { return t == "hello"; }, 90s)) {
      bench::fail("no hello from the connector");
    }
  }

  void send(const json& envelope) { command("send " + envelope.dump()); }

  // The connector's reply to the bus's request `id`.
  json replyTo(const std::string& id, Clock::duration limit) {
    const auto text = inbox_.take(
        [&](const std::string& t) { return t.rfind("frame ", 0) == 0 && bench::idOf(t) == id; },
        limit);
    if (!text) bench::fail("no answer to the bus's " + id);
    return json::parse(text->substr(6));
  }

  // The next "perception.route" the connector asks.
  json routeRequest(Clock::duration limit) {
    const auto text = inbox_.take(
        [](const std::string& t) {
          return t.rfind("frame ", 0) == 0 &&
                 t.find(R"("method":"perception.route")") != std::string::npos;
        },
        limit);
    if (!text) bench::fail("the connector did not ask the bus perception.route");
    return json::parse(text->substr(6));
  }

  void probeOn() { command("probe on"); }
  ProbeReport probeOff() {
    command("probe off");
    const auto text =
        inbox_.take([](const std::string& t) { return t.rfind("probe ", 0) == 0; }, 60s);
    if (!text) bench::fail("no report from the heartbeat probe");
    ProbeReport report;
    long micros = 0;
    std::istringstream(text->substr(6)) >> micros >> report.asked >> report.unanswered;
    report.longestMs = static_cast<double>(micros) / 1000.0;
    return report;
  }

  void quit() {
    if (toBus_ < 0) return;
    command("quit");
    ::close(toBus_);
    toBus_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  void command(std::string_view text) {
    if (!bench::writeAll(toBus_, bench::frameText(text))) bench::fail("the bus side is gone");
  }

  pid_t pid_ = 0;
  int toBus_ = -1;
  int fromBus_ = -1;
  Inbox inbox_;
  std::thread reader_;
};

enum class Way { kDownload, kInline, kKb, kUpload };

struct Move {
  Way way;
  uint64_t size;
};

const char* nameOf(Way way) {
  switch (way) {
    case Way::kDownload:
      return "download";
    case Way::kInline:
      return "inline";
    case Way::kKb:
      return "kb";
    case Way::kUpload:
      return "upload";
  }
  return "?";
}

std::optional<Way> wayNamed(std::string_view name) {
  for (Way way : {Way::kDownload, Way::kInline, Way::kKb, Way::kUpload}) {
    if (name == nameOf(way)) return way;
  }
  return std::nullopt;
}

uint64_t parseSize(const std::string& text) {
  size_t used = 0;
  uint64_t n = 0;
  try {
    n = std::stoull(text, &used);
  } catch (const std::exception&) {
    bench::fail("not a size: " + text);
  }
  const std::string unit = text.substr(used);
  if (unit == "K") return n << 10;
  if (unit == "M") return n << 20;
  if (unit == "G") return n << 30;
  if (!unit.empty() || n == 0) bench::fail("not a size: " + text);
  return n;
}

std::string sizeText(uint64_t size) {
  char text[32];
  if (size % (1ULL << 30) == 0) {
    std::snprintf(text, sizeof text, "%llu GiB", static_cast<unsigned long long>(size >> 30));
  } else {
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(size) / double(kMiB));
  }
  return text;
}

struct Outcome {
  Move move;
  double seconds = 0;
  double cpuSeconds = 0;
  double restMiB = 0;
  double peakRiseMiB = 0;
  CommandRun reference;
  ProbeReport probe;
};

// What a run needs besides the peers: the files and where they are.
struct Files {
  std::string dir;
  std::string file;    // the random file, FILE
  std::string base64;  // `base64 -w0 FILE`, for every way but the upload
  std::string out;     // the reference command's output
  std::string log;     // the connector's log
};

void showLogTail(const Files& files) {
  std::ifstream log(files.log);
  std::deque<std::string> last;
  for (std::string line; std::getline(log, line);) {
    last.push_back(line);
    if (last.size() > 20) last.pop_front();
  }
  std::fprintf(stderr, "the connector's log, last lines:\n");
  for (const std::string& line : last) std::fprintf(stderr, "  %s\n", line.c_str());
}

[[noreturn]] void failMove(const Files& files, const std::string& what) {
  showLogTail(files);
  bench::fail(what);
}

json envelope(const std::string& id, const std::string& method, json params) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"kind", "REQUEST"},
          {"method", method},
          {"params", std::move(params)}};
}

// Checks a file the connector saved against FILE, then removes it.
void checkSaved(const Files& files, const std::string& path, int64_t size) {
  FileComparer saved(files.file);
  saved.feedFile(path);
  std::filesystem::remove(path);
  if (!saved.whole() || size != static_cast<int64_t>(saved.seen())) {
    failMove(files, "the saved file " + path + " is not the file sent");
  }
}

// The cloud host's side of a move, set up before the connector dials: what it answers and how it
// checks what comes back.
struct CloudSide {
  Inbox messages;
  std::unique_ptr<FileComparer> download;
  // Last, so that its reading thread has ended before what it feeds goes.
  bench::Cloud cloud;

  CloudSide(const Files& files, Way way) {
    if (way == Way::kDownload) {
      download = std::make_unique<FileComparer>(files.base64);
      cloud.setAsideBase64([this](std::string_view piece) { download->feed(piece); });
    }
    const std::string b64 = files.base64;
    const auto size = std::filesystem::file_size(files.file);
    cloud.onMessage([this, way, b64, size](std::string_view text) {
      if (way == Way::kKb && text.find(R"("method":"kb.download_file")") != std::string::npos) {
        const std::string id = json::parse(text).value("request_id", "");
        cloud.send({R"({"kind":"response","request_id":")" + id +
                        R"(","status":"ok","result":{"success":true,"data":{"file_name":)"
                        R"("moved.bin","size":)" +
                        std::to_string(size) + R"(,"base64":")",
                    b64, R"("}}})"});
      }
      messages.put(std::string(text));
    });
  }

  json responseTo(const std::string& id, Clock::duration limit) {
    const auto text = messages.take(
        [&](const std::string& t) {
          return t.find(R"("kind":"response")") != std::string::npos &&
                 t.find(R"("request_id":")" + id + '"') != std::string::npos;
        },
        limit);
    if (!text) return nullptr;
    return json::parse(*text);
  }
};

// Starts the connector with its peers, settles it, and runs one move.
Outcome runMove(const std::string& binary, const Move& move, const Files& files,
                const std::string& perfArgs) {
  CloudSide cloud(files, move.way);
  std::unique_ptr<FileComparer> uploaded;
  std::mutex objKeyMu;
  std::string objKey;
  std::unique_ptr<bench::UploadService> uploads;
  if (move.way == Way::kUpload) {
    uploaded = std::make_unique<FileComparer>(files.file);
    uploads = std::make_unique<bench::UploadService>(
        [&](const std::string& field, std::string_view bytes) {
          if (field == "file") uploaded->feed(bytes);
          std::lock_guard lock(objKeyMu);
          if (field == "obj_key") objKey.append(bytes);
        });
  }
  bench::Connector connector(binary, cloud.cloud.port(), files.log);
  BusSide bus(connector);
  connector.closePipes();
  bus.waitForHello();
  cloud.cloud.accept();
  if (!cloud.messages.take(
          [](const std::string& t) { return t.find(R"("kind":"register")") != std::string::npos; },
          60s)) {
    failMove(files, "no register from the connector");
  }
  if (uploads) {
    bus.send(envelope("cfg", "plugin.config.update",
                      {{"upload_url", uploads->url()}, {"upload_password", "file-moves-pw"}}));
    (void)bus.replyTo("cfg", 30s);
  }
  // The stream subscriptions go out 2 s after start: let them, and the greeting, settle.
  std::this_thread::sleep_for(3s);

  Outcome outcome;
  outcome.move = move;
  const bench::ProcessFigures rest = bench::figuresOf(connector.pid());
  // The high-water mark set back to the resident set as it is now (proc(5), clear_refs).
  std::ofstream("/proc/" + std::to_string(connector.pid()) + "/clear_refs") << "5";
  outcome.restMiB = static_cast<double>(rest.residentKiB) / 1024.0;
  std::string savedPath;
  int64_t savedSize = -1;
  {
    PerfDuring perf(perfArgs, connector.pid());
    const bench::ProcessFigures before = bench::figuresOf(connector.pid());
    bus.probeOn();
    const auto start = Clock::now();
    switch (move.way) {
      case Way::kDownload: {
        cloud.cloud.send({json{{"kind", "request"},
                               {"request_id", "download-1"},
                               {"method", "file.download"},
                               {"params", {{"file_path", files.file}}}}
                              .dump(),
                          {},
                          {}});
        const json response = cloud.responseTo("download-1", kMoveLimit);
        outcome.seconds = secondsSince(start);
        if (response.is_null()) failMove(files, "no answer to file.download");
        const json result = response.value("result", json::object());
        if (response.value("status", "") != "ok" ||
            result.value("size", int64_t{-1}) != static_cast<int64_t>(move.size) ||
            result.value("file_name", "") !=
                std::filesystem::path(files.file).filename().string() ||
            !cloud.download->whole()) {
          failMove(files, "the download's answer is not the file's: " + response.dump());
        }
        break;
      }
      case Way::kInline: {
        const std::string name = "file-moves-" + std::to_string(::getpid()) + ".bin";
        cloud.cloud.send(
            {R"({"kind":"request","request_id":"inline-1","method":"perception.route",)"
             R"("params":{"message":{"content":{"parts":[{"type":"file","file_name":")" +
                 name + R"(","base64":")",
             files.base64, R"("}]}}}})"});
        json route = bus.routeRequest(kMoveLimit);
        const json response = cloud.responseTo("inline-1", kMoveLimit);
        outcome.seconds = secondsSince(start);
        const json part = route["params"]["message"]["content"]["parts"][0];
        if (response.is_null() || part.value("type", "") != "file") {
          failMove(files, "the inline file was not saved: " + route.dump());
        }
        savedPath = part.value("file_path", "");
        savedSize = part.value("size", int64_t{-1});
        break;
      }
      case Way::kKb: {
        bus.send(envelope("kb-1", "tool.execute",
                          {{"name", "talvo_kb_download_file"},
                           {"args", {{"file_id", "moved"}, {"dir", files.dir + "/kb"}}}}));
        const json reply = bus.replyTo("kb-1", kMoveLimit);
        outcome.seconds = secondsSince(start);
        json result = reply.value("result", json::object());
        if (!result.value("success", false)) {
          failMove(files, "the download was not saved: " + reply.dump());
        }
        savedPath = result["data"].value("path", "");
        savedSize = result["data"].value("size", int64_t{-1});
        break;
      }
      case Way::kUpload: {
        bus.send(envelope("upload-1", "transmission.send",
                          {{"message",
                            {{"parts", json::array({{{"type", "file"},
                                                     {"file_path", files.file},
                                                     {"file_name", "moved.bin"}}})}}}}));
        const json reply = bus.replyTo("upload-1", kMoveLimit);
        outcome.seconds = secondsSince(start);
        if (reply.value("kind", "") != "RESPONSE" || !uploaded->whole()) {
          failMove(files, "the upload did not carry the file: " + reply.dump());
        }
        break;
      }
    }
    outcome.probe = bus.probeOff();
    const bench::ProcessFigures after = bench::figuresOf(connector.pid());
    outcome.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    outcome.peakRiseMiB = static_cast<double>(after.peakKiB - rest.residentKiB) / 1024.0;
  }
  bus.quit();
  connector.stop();

  switch (move.way) {
    case Way::kDownload:
      outcome.reference =
          runCommand({"base64", "-w0", files.file}, files.out, "`base64 -w0 FILE > OUT`");
      break;
    case Way::kInline:
    case Way::kKb:
      checkSaved(files, savedPath, savedSize);
      outcome.reference =
          runCommand({"base64", "-d", files.base64}, files.out, "`base64 -d B64 > OUT`");
      break;
    case Way::kUpload: {
      outcome.reference = runCommand({"md5sum", files.file}, files.out, "`md5sum FILE`");
      std::ifstream sum(files.out);
      std::string md5;
      sum >> md5;
      std::lock_guard lock(objKeyMu);
      if (objKey != "orvane-agent/" + md5.substr(0, 12) + "-moved.bin") {
        failMove(files, "the upload's obj_key does not carry the file's MD5: " + objKey);
      }
      break;
    }
  }
  std::filesystem::remove(files.out);
  return outcome;
}

Outcome measure(const std::string& binary, const Move& move, const std::string& dir,
                const std::string& perfArgs) {
  static int count = 0;
  const std::string n = std::to_string(++count);
  Files files{dir, dir + "/file-" + n + ".bin", dir + "/file-" + n + ".b64", dir + "/out-" + n,
              dir + "/connector-" + n + ".log"};
  writeRandomFile(files.file, move.size);
  if (move.way != Way::kUpload) {
    (void)runCommand({"base64", "-w0", files.file}, files.base64, "base64");
  }
  Outcome outcome = runMove(binary, move, files, perfArgs);
  std::filesystem::remove(files.file);
  std::filesystem::remove(files.base64);
  return outcome;
}

void printOutcome(const Outcome& o) {
  std::printf(
      "%-8s %8s  move %7.2f s  connector CPU %6.2f s  peak RSS +%6.0f MiB (%.2f x the file, "
      "%.1f MiB at rest)  %s %.2f s, CPU %.2f s  longest heartbeat wait %.1f ms (%ld asked%s)\n",
      nameOf(o.move.way), sizeText(o.move.size).c_str(), o.seconds, o.cpuSeconds, o.peakRiseMiB,
      o.peakRiseMiB / (static_cast<double>(o.move.size) / double(kMiB)), o.restMiB,
      o.reference.shown.c_str(), o.reference.seconds, o.reference.cpuSeconds, o.probe.longestMs,
      o.probe.asked,
      o.probe.unanswered > 0 ? (", " + std::to_string(o.probe.unanswered) + " unanswered").c_str()
                             : "");
  std::fflush(stdout);
}

void printTable(const std::vector<Outcome>& outcomes) {
  std::printf(
      "\n| way | file | move s | connector CPU s | peak RSS rise MiB (x file) | reference | "
      "reference s (CPU s) | longest heartbeat wait ms |\n|---|---|---|---|---|---|---|---|\n");
  for (const Outcome& o : outcomes) {
    std::printf("| %s | %s | %.2f | %.2f | +%.0f (%.2f x) | %s | %.2f (%.2f) | %.1f |\n",
                nameOf(o.move.way), sizeText(o.move.size).c_str(), o.seconds, o.cpuSeconds,
                o.peakRiseMiB, o.peakRiseMiB / (static_cast<double>(o.move.size) / double(kMiB)),
                o.reference.shown.c_str(), o.reference.seconds, o.reference.cpuSeconds,
                o.probe.longestMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--bus-side") return runBusSide();
  const char* usage =
      "usage: file_moves <connector> [--runs N] [--perf \"ARGS\"] "
      "(--all | --way WAY --size SIZE | WAY:SIZE...)";
  if (argc < 3) bench::fail(usage);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string binary = argv[1];
  std::vector<Move> plan;
  int runs = 1;
  std::string perfArgs;
  std::optional<Way> way;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--runs" && hasValue) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--perf" && hasValue) {
      perfArgs = argv[++i];
    } else if (arg == "--way" && hasValue) {
      way = wayNamed(argv[++i]);
      if (!way) bench::fail(usage);
    } else if (arg == "--size" && hasValue && way) {
      plan.push_back({*way, parseSize(argv[++i])});
    } else if (arg == "--all") {
      plan.insert(plan.end(), {{Way::kDownload, 256 * kMiB},
                               {Way::kDownload, 1024 * kMiB},
                               {Way::kInline, 150 * kMiB},
                               {Way::kKb, 150 * kMiB},
                               {Way::kUpload, 256 * kMiB}});
    } else if (const auto colon = arg.find(':'); colon != std::string::npos) {
      const auto named = wayNamed(std::string_view(arg).substr(0, colon));
      if (!named) bench::fail(usage);
      plan.push_back({*named, parseSize(arg.substr(colon + 1))});
    } else {
      bench::fail(usage);
    }
  }
  if (plan.empty()) bench::fail(usage);

  // The download's path must lie under /tmp, one of the roots the connector serves from.
  static std::string dir = "/tmp/orvane-file-moves-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) bench::fail("cannot make a directory under /tmp");
  // A failed move ends the program where it fails; its files go all the same.
  std::atexit([] { std::filesystem::remove_all(dir); });
  std::vector<Outcome> outcomes;
  for (int run = 0; run < runs; ++run) {
    for (const Move& move : plan) {
      outcomes.push_back(measure(binary, move, dir, perfArgs));
      printOutcome(outcomes.back());
    }
  }
  printTable(outcomes);
  return 0;
}
