// Runs the real connector binary as a child process and plays the plugin bus against it, as
// an agent host does: frames go in on its stdin, frames come out of its stdout, its log
// (stderr) is collected. The developer host and the end-to-end tests share it.
//
// Typical use:
//
//   ConnectorChild proc({.env = {{"CONNECTOR_HOST_WS_URL", url}, {"CONNECTOR_HOST_TOKEN",
//   "t"}}}); ASSERT_TRUE(proc.answerHello()); ASSERT_TRUE(proc.writeFrame({{"jsonrpc", "2.0"},
//   {"id", "1"}, {"kind", "REQUEST"},
//                                {"method", "heartbeat"}}));
//   auto reply = proc.readFrame();
//   ASSERT_TRUE(reply) << proc.logText();
//   EXPECT_EQ(reply->json["id"], "1");
//
// Every wait is bounded: reads and log waits take a timeout (kDefaultTimeout unless given)
// and report "nothing" when it runs out instead of failing the test themselves, so the
// caller decides with ASSERT_/EXPECT_ and can add logText() to the message.
//
// stdout and stderr are drained continuously by reader threads, so the child never blocks on
// a full pipe however little the test reads. Frames read from stdout wait in a queue; the
// readFrame* calls take from it. All methods are thread-safe (a fake cloud host may answer
// bus calls from its own thread), but the usual pattern is one test thread.
//
// The destructor kills (SIGKILL) and reaps the child if it is still running and joins the
// reader threads; it never waits on the child's goodwill.
#pragma once

#include <sys/types.h>
#include <atomic>
#include <set>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::devhost {

using Millis = std::chrono::milliseconds;

// Long enough for a sanitizer build on a busy machine; a working connector answers in
// milliseconds, so only failing tests ever wait this long.
inline constexpr Millis kDefaultTimeout{5000};

// One frame the connector wrote: the exact JSON text and its parsed form.
struct Frame {
  std::string text;     // the frame's bytes after the 4-byte header, unchanged
  nlohmann::json json;  // parsed `text`; discarded (is_discarded()) when not valid JSON

  // Convenience accessors for envelope members; "" when absent or not a string.
  std::string member(std::string_view key) const;
  std::string id() const { return member("id"); }
  std::string kind() const { return member("kind"); }
  std::string method() const { return member("method"); }
  bool hasId() const { return json.is_object() && json.contains("id"); }
};

// One log line, split into its key=value pairs (quoted values unescaped).
struct LogRecord {
  std::string line;                           // without the trailing newline
  std::map<std::string, std::string> fields;  // "time", "level", "msg" and the attributes

  std::string msg() const { return get("msg"); }
  std::string level() const { return get("level"); }
  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // The value of `key`, "" when absent.
  std::string get(const std::string& key) const;
};

// Parses one line of the connector's log format; nullopt if it is not of that form.
std::optional<LogRecord> parseLogRecord(std::string_view line);

// A frame on the wire: 4-byte big-endian length of `text`, then `text`.
std::string encodeFrame(std::string_view text);
// Just the 4-byte header announcing `length` bytes (for oversize or cut-off frames).
std::string frameHeader(uint32_t length);

struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` is valid
  int code = -1;
  int signal = 0;  // the terminating signal when !exited
  bool cleanZero() const { return exited && code == 0; }
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);
// How a child ended, from the status waitpid gave.
ExitStatus decodeWaitStatus(int status);

// The environment of a child the tests start, as "KEY=VALUE" texts: `env`, and nothing of
// this process's but the sanitizers' options (when set here and not in `env`), so that a
// CONNECTOR_HOST_* variable of the developer's shell never leaks into a test.
std::vector<std::string> childEnvironment(std::map<std::string, std::string> env);

class ConnectorChild {
 public:
  using Env = std::map<std::string, std::string>;

  struct Options {
    // The child's whole environment. Nothing is inherited from the test process except
    // ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS (when set there and not given here), so a
    // CONNECTOR_HOST_* variable of the developer's shell never leaks into a test.
    Env env{};
    // The child's working directory ("config.json" is looked up there); empty = inherit.
    std::filesystem::path workingDir{};
    // When set, the child's stdin is this file (e.g. "/dev/null" or a file of frames)
    // instead of a pipe; the write* calls then fail.
    std::filesystem::path stdinFile{};
    // When set, the child's stdout is this file, created or emptied, instead of a pipe; the
    // read* calls then find nothing.
    std::filesystem::path stdoutFile{};
    // Requests of these methods that the connector writes are dropped unread, for tests of
    // other roads that read frames strictly in order (the stream subscriptions, for one,
    // start two seconds after the process does).
    std::set<std::string> hiddenMethods{};
    // The program to run; the connector built alongside by default.
    std::filesystem::path binary = ORVANE_CONNECTOR_BINARY;
  };

  // Starts the child; throws std::runtime_error if it cannot be started.
  ConnectorChild() : ConnectorChild(Options{}) {}
  explicit ConnectorChild(Options options);
  ~ConnectorChild();
  ConnectorChild(const ConnectorChild&) = delete;
  ConnectorChild& operator=(const ConnectorChild&) = delete;

  pid_t pid() const { return pid_; }

  // ---- stdin (the bus writing to the connector) ----
  // Each write succeeds only if all bytes went out within `timeout` (false after stdin was
  // closed, when the child stopped reading, or when stdin is a file).
  bool writeFrame(const nlohmann::json& envelope, Millis timeout = kDefaultTimeout);
  bool writeFrameText(std::string_view jsonText, Millis timeout = kDefaultTimeout);
  bool writeBytes(std::string_view bytes, Millis timeout = kDefaultTimeout);
  void closeStdin();

  // ---- stdout (frames the connector writes) ----
  // The next frame in order, or nullopt after `timeout` or once stdout has ended.
  std::optional<Frame> readFrame(Millis timeout = kDefaultTimeout);
  // The first queued or arriving frame that satisfies `match`; frames passed over stay
  // queued, in order, for later reads. `match` runs under the harness's lock: it must not
  // call back into this object.
  std::optional<Frame> readFrameWhere(const std::function<bool(const Frame&)>& match,
                                      Millis timeout = kDefaultTimeout);
  // True if no frame is queued or arrives within `window`.
  bool expectNoFrame(Millis window);
  // Frames read from stdout but not yet taken.
  std::vector<Frame> queuedFrames() const;
  // True once stdout has ended (EOF) or held bytes that are not a frame.
  bool stdoutEnded() const;
  // A bus that stops reading: while paused, nothing more is read from the child's stdout,
  // so its writes block once the pipe is full.
  void pauseStdout() { stdoutPaused_ = true; }
  void resumeStdout() { stdoutPaused_ = false; }
  // A bus that has gone away on the reading side: the read end of the child's stdout is
  // closed, so its writes fail (EPIPE). Frames already read stay queued.
  void closeStdout();

  // ---- the bus's side of the conversation ----
  // Reads the connector's hello (a REQUEST with id "hello-0") and answers it with a
  // RESPONSE {"caps_granted":[]}. Returns the hello frame, nullopt on timeout.
  std::optional<Frame> answerHello(Millis timeout = kDefaultTimeout);
  // The next REQUEST the connector wrote with this method (others stay queued).
  std::optional<Frame> readRequest(std::string_view method, Millis timeout = kDefaultTimeout);
  // Answers a request the connector made with the same id.
  bool reply(const Frame& request, const nlohmann::json& result);
  bool replyError(const Frame& request, std::string_view code, std::string_view message);
  // readRequest + reply: serves one bus call; returns the request that was served.
  std::optional<Frame> serveRequest(std::string_view method, const nlohmann::json& result,
                                    Millis timeout = kDefaultTimeout);

  // ---- stderr (the log) ----
  // Everything written to stderr so far.
  std::string logText() const;
  // Complete log lines parsed so far (lines that are not records are left out).
  std::vector<LogRecord> logRecords() const;
  // Records whose msg equals `msg`.
  std::vector<LogRecord> logRecords(std::string_view msg) const;
  // Wait until the log contains `text` / a match of `pattern`.
  bool waitForLog(std::string_view text, Millis timeout = kDefaultTimeout);
  bool waitForLog(const std::regex& pattern, Millis timeout = kDefaultTimeout);
  // Waits for the record number `index` (0-based) whose msg equals `msg`.
  std::optional<LogRecord> waitForRecord(std::string_view msg, Millis timeout = kDefaultTimeout,
                                         size_t index = 0);

  // ---- the process ----
  // Waits for the child to end and reaps it; nullopt if it still runs after `timeout`.
  std::optional<ExitStatus> waitExit(Millis timeout = kDefaultTimeout);
  // Sends a signal to the child if it has not been reaped yet.
  void signal(int sig);
  bool running() const;

 private:
  void readStdout(int fd);
  void readStderr(int fd);
  void stopReaders();
  bool writeAll(std::string_view bytes, Millis timeout);

  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  int stdinFd_ = -1;
  int wakeRead_ = -1;  // readers poll this too, so the destructor can always stop them
  int wakeWrite_ = -1;
  int stdoutWakeRead_ = -1;  // the same for the stdout reader alone (closeStdout)
  int stdoutWakeWrite_ = -1;
  std::mutex writeMu_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  bool stdoutEnded_ = false;
  std::string log_;

  std::set<std::string> hiddenMethods_;
  std::atomic<bool> stdoutPaused_{false};
  std::thread stdoutReader_;
  std::thread stderrReader_;
};

}  // namespace orvane::devhost
