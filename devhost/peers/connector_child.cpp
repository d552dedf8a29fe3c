#include "devhost/peers/connector_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace orvane::devhost {
namespace {

using Clock = std::chrono::steady_clock;

// Frames larger than this are not something the connector may write; treat the stream as
// broken rather than buffering without bound.
constexpr uint32_t kMaxReadFrame = 64u * 1024 * 1024;

void closeFd(int& fd) {
  // The descriptor is set to -1 afterwards, so closing it twice is harmless and cannot hit an
  // unrelated file that has since been given the same number.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::runtime_error systemFailure(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// Rounds down, so 0.9 ms left counts as expired. The result is never negative, because poll()
// would take a negative timeout as "wait forever".
int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads everything `fd` yields and hands each chunk to `consume`, until EOF, an error, or a
// byte on `wakeFd` or `stopFd` (which are only ever written to stop the readers; -1 for none).
template <typename Consume>
// While `*paused` holds, `fd` is left unread (its writer blocks once the pipe is full).
void drain(int fd, int wakeFd, Consume consume, const std::atomic<bool>* paused = nullptr,
           int stopFd = -1) {
  char buffer[64 * 1024];
  while (true) {
    const bool reading = paused == nullptr || !paused->load();
    // poll() skips entries with a negative descriptor and leaves their revents at 0, which is how
    // -1 stands for "none". The stop descriptors come first so that a paused round can leave out
    // `fd` by passing a count of 2.
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    // While paused, nothing signals that `*paused` has changed, so the wait is cut to 10 ms and
    // the flag is read again on each round.
    const int n = ::poll(fds, reading ? 3 : 2, reading ? -1 : 10);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop byte is deliberately left in its pipe: both readers poll the same wakeFd, so one
    // byte stops them both. Stopping takes precedence over data still waiting in `fd`, which then
    // stays unread.
    if (fds[0].revents != 0 || fds[1].revents != 0) return;
    if (!reading || fds[2].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    consume(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

// Undoes the quoting of one value and leaves `pos` just past the closing quote, or at the end of
// the text when that quote is missing. For example, "a\x41\n" in quotes yields "aA" and a line
// feed. Escapes without a case of their own, such as \" and \\, yield the character after the
// backslash.
std::string unquote(std::string_view quoted, size_t& pos) {
  // `pos` is at the opening quote.
  std::string out;
  ++pos;
  while (pos < quoted.size() && quoted[pos] != '"') {
    char c = quoted[pos++];
    if (c != '\\' || pos >= quoted.size()) {
      out += c;
      continue;
    }
    char e = quoted[pos++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (pos + 2 <= quoted.size()) {
          out += static_cast<char>(std::stoi(std::string(quoted.substr(pos, 2)), nullptr, 16));
          pos += 2;
        }
        break;
      default:
        out += e;
    }
  }
  if (pos < quoted.size()) ++pos;  // closing quote
  return out;
}

}  // namespace

std::optional<LogRecord> parseLogRecord(std::string_view line);

// An exit with status 3 gives exited and code 3; a death by SIGKILL leaves exited unset and gives
// signal 9.
ExitStatus decodeWaitStatus(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The child receives only the given variables, not this process's environment. The sanitizer
// options are the exception: they are passed on so that an instrumented child runs under the same
// settings, unless `env` already sets them.
std::vector<std::string> childEnvironment(std::map<std::string, std::string> env) {
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(passed);
    if (value != nullptr && env.count(passed) == 0) env[passed] = value;
  }
  std::vector<std::string> texts;
  for (const auto& [key, value] : env) texts.push_back(key + "=" + value);
  return texts;
}

namespace {

// The complete lines of `text` that are records, those with `msg` only unless it is empty.
std::vector<LogRecord> recordsIn(const std::string& text, std::string_view msg) {
  std::vector<LogRecord> records;
  size_t start = 0;
  // Text after the last line feed is left out, since the child may still be writing that line; a
  // later call sees it once it is complete.
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    auto record = parseLogRecord(std::string_view(text).substr(start, end - start));
    if (record && (msg.empty() || record->msg() == msg)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::string Frame::member(std::string_view key) const {
  // A frame whose text did not parse holds a discarded value, which is not an object, so it reads
  // as having no members instead of throwing.
  if (!json.is_object()) return "";
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string LogRecord::get(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

// Splits a line of key=value pairs, where a value is either quoted or runs to the next space. The
// line time=1 level=INFO msg="a b" gives three fields, with msg being "a b". A word without "="
// makes the whole line a non-record, as does a missing time, level or msg. When a key is repeated,
// the last value wins.
std::optional<LogRecord> parseLogRecord(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  LogRecord record;
  record.line = std::string(line);
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    const size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(line.substr(pos, eq - pos));
    // A bare word before a pair ends up inside the key: "stray x=1" gives the key "stray x", and
    // the space gives it away.
    if (key.empty() || key.find(' ') != std::string::npos) return std::nullopt;
    pos = eq + 1;
    std::string value;
    if (pos < line.size() && line[pos] == '"') {
      value = unquote(line, pos);
    } else {
      const size_t end = std::min(line.find(' ', pos), line.size());
      value = std::string(line.substr(pos, end - pos));
      pos = end;
    }
    record.fields[std::move(key)] = std::move(value);
  }
  if (!record.has("time") || !record.has("level") || !record.has("msg")) return std::nullopt;
  return record;
}

// Most significant byte first, matching what readStdout() decodes: 258 becomes the bytes 0, 0, 1,
// 2. The length counts the payload without these four bytes.
std::string frameHeader(uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string encodeFrame(std::string_view text) {
  return frameHeader(static_cast<uint32_t>(text.size())) + std::string(text);
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  if (status.exited) return os << "exit code " << status.code;
  return os << "killed by signal " << status.signal;
}

ConnectorChild::ConnectorChild(Options options) : hiddenMethods_(options.hiddenMethods) {
  // A child that has gone away must show up as a failed write here, not kill the tests.
  ::signal(SIGPIPE, SIG_IGN);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int wake[2] = {-1, -1};
  int stdoutWake[2] = {-1, -1};
  const bool stdinPipe = options.stdinFile.empty();
  // O_CLOEXEC keeps the child from inheriting the original pipe ends; the copies that dup2 makes
  // on 0, 1 and 2 do not carry the flag. Without it the child would hold the write end of its own
  // stdin and never see end of file there.
  if ((stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(wake, O_CLOEXEC) != 0 ||
      ::pipe2(stdoutWake, O_CLOEXEC) != 0) {
    // Saved first because the close() calls below may overwrite errno.
    const int saved = errno;
    for (int* p : {in, out, err, wake, stdoutWake}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    throw systemFailure("pipe2", saved);
  }

  // envp points into these strings, so they must stay alive and unchanged until posix_spawn() has
  // returned.
  std::vector<std::string> envStrings = childEnvironment(std::move(options.env));
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = options.binary.string();
  std::vector<char*> argv = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinPipe) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
  }
  if (options.stdoutFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    // The stdout pipe exists in this case too, but the child gets no copy of it. Once out[1] is
    // closed below, the stdout reader meets end of file at once and stdoutEnded() becomes true.
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // File actions run in the order they were added, so relative stdin and stdout paths are opened
  // from this process's directory. A relative program path, however, is looked up after the change
  // of directory.
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  // The default signal dispositions for the child: SIGPIPE is ignored in this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // An ignored signal stays ignored across exec, and the set above has no effect without this
  // flag.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must be closed here: while this process held out[1] or err[1], the readers
  // would never see end of file after the child exits.
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (spawned != 0) {
    pid_ = -1;
    for (int* p : {in, out, err, wake, stdoutWake}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    throw systemFailure("posix_spawn " + program, spawned);
  }

  stdinFd_ = in[1];
  // Non-blocking so that writeAll() can keep its deadline when the pipe is full. The flag belongs
  // to this end only; the child's reading end keeps blocking. With a stdin file there is no pipe,
  // stdinFd_ stays -1 and writes return false.
  if (stdinFd_ >= 0) ::fcntl(stdinFd_, F_SETFL, ::fcntl(stdinFd_, F_GETFL) | O_NONBLOCK);
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  stdoutWakeRead_ = stdoutWake[0];
  stdoutWakeWrite_ = stdoutWake[1];
  // Each reader owns its descriptor from here on and closes it when it finishes.
  stdoutReader_ = std::thread([this, fd = out[0]] { readStdout(fd); });
  stderrReader_ = std::thread([this, fd = err[0]] { readStderr(fd); });
}

ConnectorChild::~ConnectorChild() {
  closeStdin();
  // Once waitExit() has reaped the child, its pid may belong to another process, so it must be
  // neither signalled nor waited for.
  if (!exit_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  stopReaders();
}

void ConnectorChild::stopReaders() {
  if (wakeWrite_ >= 0) {
    const char byte = 0;
    (void)!::write(wakeWrite_, &byte, 1);
  }
  // The wake descriptors may be closed only after both joins, because the readers poll them until
  // they return.
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
  closeFd(stdoutWakeRead_);
  closeFd(stdoutWakeWrite_);
}

// Uses a pipe of its own so that only the stdout reader stops and the log keeps growing. Frames
// already queued remain readable.
void ConnectorChild::closeStdout() {
  const char byte = 0;
  (void)!::write(stdoutWakeWrite_, &byte, 1);
  // The reader closes the pipe's read end as it stops.
  if (stdoutReader_.joinable()) stdoutReader_.join();
}

void ConnectorChild::readStdout(int fd) {
  std::string pending;
  bool broken = false;
  drain(
      fd, wakeRead_,
      [&](std::string_view chunk) {
        // After a broken header the output is still read and thrown away, so the child does not
        // block on a full pipe.
        if (broken) return;
        pending.append(chunk);
        std::vector<Frame> complete;
        size_t used = 0;
        // A chunk may end anywhere, even inside a header, so an incomplete frame stays in
        // `pending` for the next one. If 10 bytes arrive with a header announcing 4, one frame
        // uses 8 and the remaining 2 wait.
        while (pending.size() - used >= 4) {
          const auto* h = reinterpret_cast<const unsigned char*>(pending.data() + used);
          const uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) |
                             (uint32_t{h[2]} << 8) | uint32_t{h[3]};
          if (n > kMaxReadFrame) {
            broken = true;
            break;
          }
          if (pending.size() - used - 4 < n) break;
          Frame frame;
          frame.text = pending.substr(used + 4, n);
          frame.json = nlohmann::json::parse(frame.text, nullptr, false);
          used += 4 + n;
          // Frames with a hidden method are dropped before queueing, so no read, expectNoFrame()
          // or queuedFrames() sees them.
          if (hiddenMethods_.count(frame.method()) != 0) continue;
          complete.push_back(std::move(frame));
        }
        pending.erase(0, used);
        std::lock_guard lock(mu_);
        for (auto& frame : complete) frames_.push_back(std::move(frame));
        if (broken) stdoutEnded_ = true;
        changed_.notify_all();
      },
      &stdoutPaused_, stdoutWakeRead_);
  ::close(fd);
  std::lock_guard lock(mu_);
  stdoutEnded_ = true;
  changed_.notify_all();
}

void ConnectorChild::readStderr(int fd) {
  drain(fd, wakeRead_, [&](std::string_view chunk) {
    std::lock_guard lock(mu_);
    log_.append(chunk);
    changed_.notify_all();
  });
  ::close(fd);
}

// Holds writeMu_ until all bytes are out, so frames written from different threads cannot
// interleave. False after a timeout does not mean that nothing was sent: part of the bytes may
// already be in the pipe, leaving the child in the middle of a frame.
bool ConnectorChild::writeAll(std::string_view bytes, Millis timeout) {
  std::lock_guard writeLock(writeMu_);
  if (stdinFd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdinFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // EPIPE: the child no longer reads
    pollfd pfd{stdinFd_, POLLOUT, 0};
    const int left = remainingMillis(deadline);
    if (left == 0) return false;
    if (::poll(&pfd, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool ConnectorChild::writeFrame(const nlohmann::json& envelope, Millis timeout) {
  return writeFrameText(envelope.dump(), timeout);
}

bool ConnectorChild::writeFrameText(std::string_view jsonText, Millis timeout) {
  return writeAll(encodeFrame(jsonText), timeout);
}

bool ConnectorChild::writeBytes(std::string_view bytes, Millis timeout) {
  return writeAll(bytes, timeout);
}

void ConnectorChild::closeStdin() {
  std::lock_guard writeLock(writeMu_);
  closeFd(stdinFd_);
}

std::optional<Frame> ConnectorChild::readFrame(Millis timeout) {
  return readFrameWhere([](const Frame&) { return true; }, timeout);
}

std::optional<Frame> ConnectorChild::readFrameWhere(const std::function<bool(const Frame&)>& match,
                                                    Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mu_);
  size_t checked = 0;  // frames before this index did not match
  while (true) {
    for (; checked < frames_.size(); ++checked) {
      if (match(frames_[checked])) {
        Frame frame = std::move(frames_[checked]);
        frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(checked));
        return frame;
      }
    }
    if (stdoutEnded_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        checked == frames_.size()) {
      return std::nullopt;
    }
    // Another reader may have taken a frame meanwhile, which moved those after it down into
    // places already looked at: look at every frame again.
    checked = 0;
  }
}

// A frame that was already queued before the call also counts and gives false immediately. It is
// not consumed.
bool ConnectorChild::expectNoFrame(Millis window) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, window, [&] { return !frames_.empty(); });
  return frames_.empty();
}

std::vector<Frame> ConnectorChild::queuedFrames() const {
  std::lock_guard lock(mu_);
  return {frames_.begin(), frames_.end()};
}

bool ConnectorChild::stdoutEnded() const {
  std::lock_guard lock(mu_);
  // Also true after closeStdout() or an oversized frame header, while the child may still be
  // running.
  return stdoutEnded_;
}

// Grants no capabilities: caps_granted is an empty array. Frames that arrive before the hello stay
// queued.
std::optional<Frame> ConnectorChild::answerHello(Millis timeout) {
  auto hello = readFrameWhere(
      [](const Frame& f) { return f.kind() == "REQUEST" && f.id() == "hello-0"; }, timeout);
  if (!hello) return std::nullopt;
  if (!reply(*hello, {{"caps_granted", nlohmann::json::array()}})) return std::nullopt;
  return hello;
}

std::optional<Frame> ConnectorChild::readRequest(std::string_view method, Millis timeout) {
  return readFrameWhere(
      [&](const Frame& f) { return f.kind() == "REQUEST" && f.method() == method; }, timeout);
}

bool ConnectorChild::reply(const Frame& request, const nlohmann::json& result) {
  nlohmann::json envelope = {{"jsonrpc", "2.0"}, {"kind", "RESPONSE"}, {"result", result}};
  // The id is copied as JSON, so a number stays a number; a request without one is answered
  // without one.
  if (request.hasId()) envelope["id"] = request.json["id"];
  return writeFrame(envelope);
}

bool ConnectorChild::replyError(const Frame& request, std::string_view code,
                                std::string_view message) {
  nlohmann::json envelope = {
      {"jsonrpc", "2.0"},
      {"kind", "ERROR"},
      {"error", {{"code", code}, {"message", message}, {"retryable", false}}}};
  if (request.hasId()) envelope["id"] = request.json["id"];
  return writeFrame(envelope);
}

std::optional<Frame> ConnectorChild::serveRequest(std::string_view method,
                                                  const nlohmann::json& result, Millis timeout) {
  auto request = readRequest(method, timeout);
  // The request has left the queue by now, so it is lost to the caller if the reply cannot be
  // written.
  if (!request || !reply(*request, result)) return std::nullopt;
  return request;
}

std::string ConnectorChild::logText() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LogRecord> ConnectorChild::logRecords() const {
  return recordsIn(logText(), {});
}

std::vector<LogRecord> ConnectorChild::logRecords(std::string_view msg) const {
  return recordsIn(logText(), msg);
}

bool ConnectorChild::waitForLog(std::string_view text, Millis timeout) {
  std::unique_lock lock(mu_);
  // Searches the whole log from its start, so text logged before the call satisfies it at once.
  // The child's exit does not end the wait early.
  return changed_.wait_for(lock, timeout, [&] { return log_.find(text) != std::string::npos; });
}

bool ConnectorChild::waitForLog(const std::regex& pattern, Millis timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return std::regex_search(log_, pattern); });
}

std::optional<LogRecord> ConnectorChild::waitForRecord(std::string_view msg, Millis timeout,
                                                       size_t index) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Parsing works on a copy, so the stderr reader is not held up by it. `index` counts from 0
    // among the records with this msg: 1 waits for the second.
    const std::string text = logText();
    auto records = recordsIn(text, msg);
    if (records.size() > index) return std::move(records[index]);
    // The log only grows: wait for anything beyond what was just looked at.
    std::unique_lock lock(mu_);
    if (!changed_.wait_until(lock, deadline, [&] { return log_.size() != text.size(); })) {
      return std::nullopt;
    }
  }
}

std::optional<ExitStatus> ConnectorChild::waitExit(Millis timeout) {
  // A child can be reaped only once, so the first answer is kept and returned from then on.
  if (exit_) return exit_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // Asked before the deadline is looked at, so a zero timeout still reports a child that has
    // already exited.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = decodeWaitStatus(status);
      return exit_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(2));
  }
}

void ConnectorChild::signal(int sig) {
  if (!exit_ && pid_ > 0) ::kill(pid_, sig);
}

bool ConnectorChild::running() const {
  if (exit_ || pid_ <= 0) return false;
  // Probing without reaping keeps waitExit's answer for later.
  siginfo_t info{};
  // With WNOHANG, waitid() also returns 0 when the child has not exited, and then leaves si_pid at
  // 0; that is what tells the two cases apart.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace orvane::devhost
