// The bus link of the real connector binary, driven from outside: the hello, standalone
// mode, every bus request it answers (or must not answer), configuration through the bus,
// and the ways a broken input ends it.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a request may stay unanswered before we call it "no reply": the connector
// answers inline in well under a millisecond, so this only has to beat scheduling noise.
constexpr Millis kQuiet{150};

// The hello is compared as text, so the order of the keys and the absence of spaces belong to the
// expectation. The version in it is a separate value from the server_version that the connector
// gives when the bus greets it.
constexpr std::string_view kHelloText =
    R"({"jsonrpc":"2.0","id":"hello-0","kind":"REQUEST","method":"system.hello","params":)"
    R"({"caps_provides":[],"caps_want":[],"name":"Orvane Cloud Connector",)"
    R"("plugin_id":"orvane-cloud-connector","protocol_version":1,"transport":"stdio",)"
    R"("version":"0.2.3"}})";

// An absent id or params leaves the key out altogether instead of writing null, so the tests can
// tell "no params" from params of a wrong type.
json request(std::optional<std::string> id, std::string method,
             std::optional<json> params = std::nullopt) {
  json envelope = {{"jsonrpc", "2.0"}, {"kind", "REQUEST"}, {"method", std::move(method)}};
  if (id) envelope["id"] = *id;
  if (params) envelope["params"] = *params;
  return envelope;
}

// Wall-clock time cut to whole seconds, the same unit as the heartbeat's ts, so the two can be
// compared directly.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Index of the first record with `msg`, or -1.
long recordIndex(const std::vector<LogRecord>& records, std::string_view msg) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].msg() == msg) return static_cast<long>(i);
  }
  return -1;
}

// Holds one connector process at a time and the steps that most tests share. A test picks start
// when it wants to handle the hello itself, and startGreeted when the greeting is not its subject.
// Tests that loop over cases call one of them again to get a process without leftovers from the
// case before.
class Spine : public ::testing::Test {
 protected:
  // A connector with an empty environment, so that it never dials a cloud host.
  // The stream subscriptions start two seconds after the process; these tests read the
  // bus's frames strictly in order and leave them out.
  ConnectorProcess& start(ConnectorProcess::Options options = {}) {
    options.hiddenMethods.insert("event.subscribe");
    // The new process is started before the assignment destroys the previous one, and any
    // reference returned by an earlier call is dangling afterwards. Callers must take the new
    // reference each time.
    proc_ = std::make_unique<ConnectorProcess>(std::move(options));
    return *proc_;
  }
  // Started and past the hello and the tool registration that follows it, the state the
  // bus usually talks to it in.
  ConnectorProcess& startGreeted(ConnectorProcess::Options options = {}) {
    auto& proc = start(std::move(options));
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // reference. A failed greeting is recorded here and the test carries on.
    EXPECT_TRUE(proc.answerHello()) << proc.logText();
    // The registration has to be taken out of the stream, or the next plain readFrame would return
    // it in place of the answer the test is waiting for.
    EXPECT_TRUE(proc.readRequest("tool.register")) << proc.logText();
    return proc;
  }

  // Sends a heartbeat and waits for its answer: proves the loop still reads and that every
  // frame sent before it has been handled.
  void expectAlive(ConnectorProcess& proc, const std::string& id = "alive") {
    // A failed ASSERT leaves this helper but not the test that called it; the failure is recorded
    // and the caller's next line still runs.
    ASSERT_TRUE(proc.writeFrame(request(id, "heartbeat")));
    auto reply = proc.readFrameWhere([&](const Frame& f) { return f.id() == id; });
    ASSERT_TRUE(reply) << "heartbeat " << id << " not answered\n" << proc.logText();
    EXPECT_EQ(reply->kind(), "RESPONSE");
  }

  // Ends the connector through the end of stdin and checks that it ended cleanly.
  void expectCleanStdinEnd(ConnectorProcess& proc) {
    // Closing stdin must come before the wait, since the connector would otherwise keep waiting
    // for frames and waitExit would time out.
    proc.closeStdin();
    auto status = proc.waitExit();
    ASSERT_TRUE(status) << "still running\n" << proc.logText();
    EXPECT_TRUE(status->cleanZero()) << *status << "\n" << proc.logText();
    EXPECT_TRUE(proc.waitForLog("stdin closed (standalone mode)")) << proc.logText();
  }

  std::unique_ptr<ConnectorProcess> proc_;
};

// ---- greeting and the end of input ----

TEST_F(Spine, HelloIsTheFirstFrameByteForByte) {
  auto& proc = start();
  auto hello = proc.readFrame();
  ASSERT_TRUE(hello) << proc.logText();
  // The raw text is compared because parsed JSON would hide a change in key order or spacing.
  EXPECT_EQ(hello->text, kHelloText);
  auto sent = proc.waitForRecord("sent system.hello");
  ASSERT_TRUE(sent) << proc.logText();
  EXPECT_EQ(sent->level(), "INFO");
}

TEST_F(Spine, StdinClosedAtOnceEndsWithStatusZero) {
  auto& proc = start();
  expectCleanStdinEnd(proc);
  const auto records = proc.logRecords();
  const long sent = recordIndex(records, "sent system.hello");
  const long closed = recordIndex(records, "stdin closed (standalone mode)");
  // recordIndex gives -1 for a missing record. Without this check an absent hello record would let
  // the order comparison below pass, since any found index is greater than -1.
  ASSERT_GE(sent, 0) << proc.logText();
  EXPECT_GT(closed, sent);
  EXPECT_EQ(records[static_cast<size_t>(closed)].level(), "INFO");
  EXPECT_EQ(proc.logRecords("stdin read error").size(), 0u);
  // The hello is read after the process has gone: what it wrote stays in the pipe, so an immediate
  // end of input must not cost the first frame.
  auto hello = proc.readFrame();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->text, kHelloText);
}

TEST_F(Spine, StdinFromDevNullIsAStandaloneRun) {
  // The first read already meets the end of input, so nothing has to be closed from the test's
  // side.
  auto& proc = start({.stdinFile = "/dev/null"});
  auto status = proc.waitExit();
  ASSERT_TRUE(status) << proc.logText();
  EXPECT_TRUE(status->cleanZero()) << *status;
  EXPECT_TRUE(proc.waitForLog("stdin closed (standalone mode)")) << proc.logText();
}

TEST_F(Spine, StdinFromRegularFileIsReadFrameByFrame) {
  TempDir dir;
  // The three frames lie back to back and only their length headers separate them. The unload in
  // the middle is answered but does not end the process, so the frame behind it must still get its
  // answer.
  const auto input =
      dir.write("frames.bin", encodeFrame(request("f1", "heartbeat").dump()) +
                                  encodeFrame(request("f2", "lifecycle.unload").dump()) +
                                  encodeFrame(request("f3", "system.hello").dump()));
  auto& proc = start({.stdinFile = input});
  auto status = proc.waitExit();
  ASSERT_TRUE(status) << proc.logText();
  EXPECT_TRUE(status->cleanZero()) << *status;
  EXPECT_TRUE(proc.waitForLog("stdin closed (standalone mode)")) << proc.logText();

  // The process has exited, so the loop collects what is left in the pipe and stops when no frame
  // remains. The hello leads the list because it is sent before any input is answered.
  std::vector<std::string> ids;
  while (auto frame = proc.readFrame(1s)) ids.push_back(frame->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"hello-0", "f1", "f2", "f3"}));
}

// Files are served by threads of their own rather than by the loop, which cannot poll them.
TEST_F(Spine, StdinAndStdoutAsRegularFilesAreServedAlike) {
  TempDir dir;
  const auto input = dir.write("frames.bin", encodeFrame(request("f1", "heartbeat").dump()) +
                                                 encodeFrame(request("f2", "system.hello").dump()));
  const auto output = dir.path() / "out.bin";
  // With stdout in a file there is no pipe to read frames from, so the test takes the framing
  // apart itself below.
  auto& proc = start({.stdinFile = input, .stdoutFile = output});
  auto status = proc.waitExit();
  ASSERT_TRUE(status) << proc.logText();
  EXPECT_TRUE(status->cleanZero()) << *status;

  std::ifstream file(output, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::vector<std::string> ids;
  // Walks the file frame by frame: four bytes of big-endian length, then that many bytes of JSON.
  // The header 00 00 01 02 means 258 bytes, so a frame at 0 is followed by one at 262. The
  // condition keeps the header read inside the data, and a frame cut short would make the parse
  // throw.
  for (size_t at = 0; at + 4 <= written.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(written.data() + at);
    const size_t n = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    ids.push_back(json::parse(written.substr(at + 4, n)).value("id", ""));
    at += 4 + n;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"hello-0", "f1", "f2"}));
}

// ---- requests that are answered ----

struct AnsweredCase {
  std::string label;
  json envelope;
  std::string replyText;  // the exact reply frame
};

TEST_F(Spine, AnswersEachKnownRequestExactly) {
  TempDir dir;  // no config.json in it
  // The replies are compared as text, so key order counts and a request without an id must get a
  // reply without one. The configuration cases add up in the one process; none of them names a
  // host_ws_url, so they do not give the connector a cloud host to dial.
  const std::vector<AnsweredCase> cases = {
      {"unload", request("7", "lifecycle.unload"),
       R"({"jsonrpc":"2.0","id":"7","kind":"RESPONSE","result":{"ok":true}})"},
      {"bus hello", request("h1", "system.hello"),
       R"({"jsonrpc":"2.0","id":"h1","kind":"RESPONSE","result":{"caps_granted":[],)"
       R"("protocol_version":1,"server_version":"orvane-cloud-connector-0.4.13"}})"},
      {"plugin config with params",
       request("p1", "plugin.config.update", json{{"idle_threshold_seconds", 120}}),
       R"({"jsonrpc":"2.0","id":"p1","kind":"RESPONSE","result":{"ok":true,"platform_name":"talvo"}})"},
      {"plugin config without params", request("p2", "plugin.config.update"),
       R"({"jsonrpc":"2.0","id":"p2","kind":"RESPONSE","result":{"ok":true,"platform_name":"talvo"}})"},
      {"lifecycle config with params",
       request("c1", "lifecycle.config.update", json{{"config", {{"upload_url", "u"}}}}),
       R"({"jsonrpc":"2.0","id":"c1","kind":"RESPONSE","result":{"ok":true,"platform_name":"talvo"}})"},
      {"lifecycle config without params", request("c2", "lifecycle.config.update"),
       R"({"jsonrpc":"2.0","id":"c2","kind":"RESPONSE","result":{"ok":true,"platform_name":"talvo"}})"},
      {"load without config file", request("l1", "lifecycle.load"),
       R"({"jsonrpc":"2.0","id":"l1","kind":"RESPONSE","result":{"ok":true,"platform_name":"talvo"}})"},
      {"unload without id", request(std::nullopt, "lifecycle.unload"),
       R"({"jsonrpc":"2.0","kind":"RESPONSE","result":{"ok":true}})"},
      {"a bus request may use the id of our hello", request("hello-0", "lifecycle.unload"),
       R"({"jsonrpc":"2.0","id":"hello-0","kind":"RESPONSE","result":{"ok":true}})"},
      {"one_way is not consulted",
       json{{"jsonrpc", "2.0"},
            {"id", "o1"},
            {"kind", "REQUEST"},
            {"method", "lifecycle.unload"},
            {"one_way", true}},
       R"({"jsonrpc":"2.0","id":"o1","kind":"RESPONSE","result":{"ok":true}})"},
  };
  // One connector for the whole table: each answer also proves that reading went on.
  auto& proc = startGreeted({.workingDir = dir.path()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(proc.writeFrame(c.envelope));
    // Takes the very next frame, whatever its id. A surplus reply to one case would therefore show
    // up as a wrong answer to the next.
    auto reply = proc.readFrame();
    ASSERT_TRUE(reply) << proc.logText();
    EXPECT_EQ(reply->text, c.replyText);
  }
  expectCleanStdinEnd(proc);
}

TEST_F(Spine, HeartbeatEchoesIdAndCarriesOnlyTheTime) {
  auto& proc = startGreeted();
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("9"), std::optional<std::string>()}) {
    SCOPED_TRACE(id.value_or("(no id)"));
    // Taken before the request is written, so that the time in the reply must lie between two
    // readings of the same clock. Both bounds are inclusive because of the whole seconds: a
    // request sent at 100.2 and answered at 100.3 has 100 on all three sides.
    const int64_t before = nowSeconds();
    ASSERT_TRUE(proc.writeFrame(request(id, "heartbeat")));
    auto reply = proc.readFrame();
    ASSERT_TRUE(reply) << proc.logText();
    EXPECT_EQ(reply->kind(), "RESPONSE");
    EXPECT_EQ(reply->json.contains("id"), id.has_value());
    if (id) {
      EXPECT_EQ(reply->id(), *id);
    }
    const json& result = reply->json["result"];
    ASSERT_TRUE(result.is_object()) << reply->text;
    ASSERT_EQ(result.size(), 1u) << reply->text;
    // Checked first because reading a value of another type as an integer would throw and end the
    // test without the reply's text.
    ASSERT_TRUE(result["ts"].is_number_integer()) << reply->text;
    EXPECT_GE(result["ts"].get<int64_t>(), before);
    EXPECT_LE(result["ts"].get<int64_t>(), nowSeconds());
  }
}

TEST_F(Spine, InvalidUtf8InIdIsEchoedAsReplacementCharacter) {
  auto& proc = startGreeted();
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the b would become part of it.
  const std::string text =
      "{\"jsonrpc\":\"2.0\",\"id\":\"a\xff"
      "b\",\"kind\":\"REQUEST\",\"method\":\"heartbeat\"}";
  // The text goes out as it is: dumping a json value that holds invalid UTF-8 throws by default,
  // so the usual request helper cannot build this frame.
  ASSERT_TRUE(proc.writeFrameText(text));
  auto reply = proc.readFrame();
  ASSERT_TRUE(reply) << proc.logText();
  // The one bad byte FF becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD, while the
  // letters on either side stay.
  EXPECT_EQ(reply->id(),
            "a\xEF\xBF\xBD"
            "b")
      << reply->text;
  EXPECT_NE(reply->text.find("\"id\":\"a\xEF\xBF\xBD"
                             "b\""),
            std::string::npos)
      << reply->text;
}

// ---- requests and other frames that get no answer ----

struct SilentCase {
  std::string label;
  json envelope;
};

TEST_F(Spine, LeavesUnansweredWhatIsNotAKnownRequest) {
  // None of these may be taken for broken input either: each is well-formed JSON with fields of
  // acceptable types, and reading has to go on after it.
  const std::vector<SilentCase> cases = {
      {"unknown method", request("u1", "no.such.method")},
      {"method differs only in case", request("u2", "Heartbeat")},
      {"config_update with params", request("cu1", "system.config_update", json::object())},
      {"config_update without params", request("cu2", "system.config_update")},
      {"lower-case kind",
       json{{"jsonrpc", "2.0"}, {"id", "k1"}, {"kind", "request"}, {"method", "heartbeat"}}},
      {"no kind", json{{"jsonrpc", "2.0"}, {"id", "k2"}, {"method", "heartbeat"}}},
      {"reply nobody waits for",
       json{
           {"jsonrpc", "2.0"}, {"id", "host-1"}, {"kind", "RESPONSE"}, {"result", json::object()}}},
      {"error reply nobody waits for",
       json{{"jsonrpc", "2.0"},
            {"id", "host-2"},
            {"kind", "ERROR"},
            {"error", {{"code", "X"}, {"message", "m"}, {"retryable", false}}}}},
      {"reply with empty id",
       json{{"jsonrpc", "2.0"}, {"id", ""}, {"kind", "RESPONSE"}, {"result", 1}}},
      {"event without a cloud link", json{{"jsonrpc", "2.0"},
                                          {"kind", "EVENT"},
                                          {"method", "agent.something"},
                                          {"params", {{"a", 1}}}}},
  };
  auto& proc = startGreeted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(proc.writeFrame(c.envelope));
    EXPECT_TRUE(proc.expectNoFrame(kQuiet)) << proc.queuedFrames().front().text;
    // Silence alone could also mean that the connector has stopped reading. The heartbeat rules
    // that out, and the label in its id tells the cases apart.
    expectAlive(proc, "after " + c.label);
  }
  EXPECT_EQ(proc.logRecords("stdin read error").size(), 0u) << proc.logText();
  expectCleanStdinEnd(proc);
}

// ---- configuration through the bus ----

TEST_F(Spine, SystemConfigUpdateIsAppliedWithoutReply) {
  auto& proc = startGreeted();
  // The request carries an id and still gets no reply, so the log record is the only sign that it
  // was handled.
  ASSERT_TRUE(proc.writeFrame(
      request("cu", "system.config_update", json{{"new_config", {{"upload_url", "http://up"}}}})));
  auto updated = proc.waitForRecord("config updated");
  ASSERT_TRUE(updated) << proc.logText();
  EXPECT_EQ(updated->level(), "INFO");
  EXPECT_EQ(updated->get("upload_url_set"), "true");
  EXPECT_EQ(updated->get("host_ws_url_set"), "false");
  EXPECT_EQ(updated->get("has_token"), "false");

  // Absent params count as a parse error for this method, whereas the plugin and lifecycle
  // requests below accept them and apply nothing.
  ASSERT_TRUE(proc.writeFrame(request("cu-bad", "system.config_update")));
  auto rejected = proc.waitForRecord("config parse error");
  ASSERT_TRUE(rejected) << proc.logText();
  EXPECT_EQ(rejected->level(), "WARN");
  EXPECT_TRUE(rejected->has("err"));

  // Both requests have left their log records by now, so one quiet period covers the two of them.
  EXPECT_TRUE(proc.expectNoFrame(kQuiet)) << proc.queuedFrames().front().text;
  expectAlive(proc);
}

// Which configuration keys took effect shows in the attributes of "config updated".
struct ConfigCase {
  // The expected values are the words true and false because log attributes are read back as text.
  // They tell whether a key is set, not what it is set to.
  std::string label;
  json envelope;
  std::string hostWsUrlSet, hasToken, uploadUrlSet;  // expected attributes of the record
};

TEST_F(Spine, ConfigurationRequestsApplyTheirParams) {
  // The keys may stand directly in params or inside new_config; the table has both forms. Every
  // case sets one key and expects the other two to be unset.
  const std::vector<ConfigCase> cases = {
      {"plugin.config.update", request("a", "plugin.config.update", json{{"upload_url", "u"}}),
       "false", "false", "true"},
      {"lifecycle.config.update",
       request("b", "lifecycle.config.update", json{{"new_config", {{"host_ws_url", "ws://h"}}}}),
       "true", "false", "false"},
      {"lifecycle.load without config.json",
       request("c", "lifecycle.load", json{{"host_token", "t0ken"}}), "false", "true", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // A fresh process per case, so that the attributes come from this request alone and not from a
    // key that an earlier case had set.
    auto& proc = startGreeted({.workingDir = dir.path()});
    ASSERT_TRUE(proc.writeFrame(c.envelope));
    ASSERT_TRUE(proc.readFrame()) << proc.logText();
    auto updated = proc.waitForRecord("config updated");
    ASSERT_TRUE(updated) << proc.logText();
    EXPECT_EQ(updated->get("host_ws_url_set"), c.hostWsUrlSet);
    EXPECT_EQ(updated->get("has_token"), c.hasToken);
    EXPECT_EQ(updated->get("upload_url_set"), c.uploadUrlSet);
    // The working directory is empty, so lifecycle.load must fall back to its params without
    // reporting a file.
    EXPECT_EQ(proc.logRecords("loading config from file").size(), 0u);
  }
}

TEST_F(Spine, ConfigurationRequestWithoutParamsAppliesNothing) {
  for (const char* method : {"plugin.config.update", "lifecycle.config.update", "lifecycle.load"}) {
    SCOPED_TRACE(method);
    TempDir dir;
    auto& proc = startGreeted({.workingDir = dir.path()});
    // The directory is empty here too, which leaves lifecycle.load with neither a file nor params
    // to apply.
    ASSERT_TRUE(proc.writeFrame(request("x", method)));
    ASSERT_TRUE(proc.readFrame()) << proc.logText();
    // A later update marks the point up to which the log is complete: if the request above
    // had applied anything, its record would come first.
    ASSERT_TRUE(proc.writeFrame(request("m", "system.config_update", json{{"upload_url", "u"}})));
    ASSERT_TRUE(proc.waitForRecord("config updated")) << proc.logText();
    auto records = proc.logRecords("config updated");
    ASSERT_EQ(records.size(), 1u) << proc.logText();
    EXPECT_EQ(records[0].get("upload_url_set"), "true");
    EXPECT_EQ(proc.logRecords("config parse error").size(), 0u) << proc.logText();
  }
}

TEST_F(Spine, LifecycleLoadPrefersConfigFileOverParams) {
  TempDir dir;
  // The file and the params set different keys, so the attributes of the record show which source
  // was used: upload_url can come only from the file, host_ws_url only from the params.
  const std::string file = R"({"config":{"upload_url":"http://from-file"}})";
  dir.write("config.json", file);
  auto& proc = startGreeted({.workingDir = dir.path()});
  ASSERT_TRUE(
      proc.writeFrame(request("l", "lifecycle.load", json{{"host_ws_url", "ws://params"}})));
  auto reply = proc.readFrame();
  ASSERT_TRUE(reply) << proc.logText();
  EXPECT_EQ(reply->json["result"], (json{{"ok", true}, {"platform_name", "talvo"}}));

  auto loading = proc.waitForRecord("loading config from file");
  ASSERT_TRUE(loading) << proc.logText();
  EXPECT_EQ(loading->level(), "INFO");
  // The count is the size of the whole file, 44 bytes here, not of the config object inside it.
  EXPECT_EQ(loading->get("bytes"), std::to_string(file.size()));
  auto updated = proc.waitForRecord("config updated");
  ASSERT_TRUE(updated) << proc.logText();
  EXPECT_EQ(updated->get("upload_url_set"), "true");
  EXPECT_EQ(updated->get("host_ws_url_set"), "false") << "params must be ignored";
}

TEST_F(Spine, LifecycleLoadWithUnreadableConfigFileIgnoresParamsToo) {
  TempDir dir;
  // Valid JSON of five bytes, but an array where an object is needed, so the file is found and
  // read and then rejected.
  dir.write("config.json", "[1,2]");
  auto& proc = startGreeted({.workingDir = dir.path()});
  ASSERT_TRUE(proc.writeFrame(request("l", "lifecycle.load", json{{"upload_url", "u"}})));
  auto reply = proc.readFrame();
  ASSERT_TRUE(reply) << proc.logText();
  // The bus gets the same ok as for a good file; the rejection shows only in the log.
  EXPECT_EQ(reply->json["result"], (json{{"ok", true}, {"platform_name", "talvo"}}));
  auto loading = proc.waitForRecord("loading config from file");
  ASSERT_TRUE(loading) << proc.logText();
  EXPECT_EQ(loading->get("bytes"), "5");
  auto rejected = proc.waitForRecord("config parse error");
  ASSERT_TRUE(rejected) << proc.logText();
  EXPECT_EQ(rejected->level(), "WARN");
  // A rejected file does not bring the params back into play, although they would have been valid.
  EXPECT_EQ(proc.logRecords("config updated").size(), 0u) << proc.logText();
}

// ---- the bus's answer to our hello ----

TEST_F(Spine, HelloResponseCompletesHandshakeOnlyOnce) {
  auto& proc = start();
  auto hello = proc.answerHello();
  ASSERT_TRUE(hello) << proc.logText();
  // answerHello has already replied once, so this is a second RESPONSE to the same hello.
  ASSERT_TRUE(proc.reply(*hello, {{"caps_granted", json::array()}}));
  // A configuration record marks the point up to which both replies have been handled.
  ASSERT_TRUE(proc.writeFrame(request("m", "system.config_update", json::object())));
  ASSERT_TRUE(proc.waitForRecord("config updated")) << proc.logText();
  auto done = proc.logRecords("pluginbus handshake complete, caps granted");
  ASSERT_EQ(done.size(), 1u) << proc.logText();
  EXPECT_EQ(done[0].level(), "INFO");
  expectAlive(proc);
}

TEST_F(Spine, HelloErrorIsIgnoredQuietly) {
  auto& proc = start();
  auto hello = proc.readFrame();
  ASSERT_TRUE(hello) << proc.logText();
  ASSERT_TRUE(proc.replyError(*hello, "DENIED", "no"));
  ASSERT_TRUE(proc.writeFrame(request("m", "system.config_update", json::object())));
  ASSERT_TRUE(proc.waitForRecord("config updated")) << proc.logText();
  // The marker record above shows that the ERROR has been read, so the missing record is not just
  // a late one.
  EXPECT_EQ(proc.logRecords("pluginbus handshake complete, caps granted").size(), 0u)
      << proc.logText();
  expectAlive(proc);

  // A RESPONSE after the ERROR still completes the handshake.
  ASSERT_TRUE(proc.reply(*hello, json::object()));
  EXPECT_TRUE(proc.waitForRecord("pluginbus handshake complete, caps granted")) << proc.logText();
}

// ---- input that ends the connector ----

struct BrokenInputCase {
  // A row of input that must stop the connector. The exact error text is given where the
  // connector's own length check produces it; the other rows ask only for a non-missing err
  // attribute.
  std::string label;
  std::string bytes;
  bool closeAfter;          // also end stdin after the bytes
  std::string expectedErr;  // the err attribute, exactly; empty: only that there is one
};

// Apart from its depth the frame is a valid heartbeat, so nothing else can get it refused. At a
// depth of 100000 the brackets take 200000 bytes, far below the frame limit, which keeps the
// length check out of it.
std::string nestedArrays(size_t depth) {
  return R"({"jsonrpc":"2.0","id":"deep","kind":"REQUEST","method":"heartbeat","params":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(Spine, BrokenInputEndsTheConnectorWithStatusZero) {
  // 16777217 is one byte past 16 MiB, and 4294967295 is the largest length four bytes can hold,
  // which must not turn negative on the way. The string of two zero bytes needs its explicit
  // length, since a plain literal would end at the first of them.
  const std::vector<BrokenInputCase> cases = {
      // Only the header: reading must stop without waiting for the announced body.
      {"oversize header", frameHeader(16'777'217) + "{}", false, "frame too large: 16777217"},
      {"largest header", frameHeader(0xffffffffu), false, "frame too large: 4294967295"},
      {"invalid JSON", encodeFrame("{\"kind\":"), false, ""},
      {"number as id",
       encodeFrame(R"({"jsonrpc":"2.0","id":5,"kind":"REQUEST","method":"heartbeat"})"), false, ""},
      {"string as error", encodeFrame(R"({"jsonrpc":"2.0","id":"e","kind":"ERROR","error":"x"})"),
       false, ""},
      {"empty frame", frameHeader(0), false, ""},
      {"array instead of an object", encodeFrame("[]"), false, ""},
      {"two values in one frame", encodeFrame(R"({"kind":"EVENT"}{})"), false, ""},
      {"deeply nested params", encodeFrame(nestedArrays(100'000)), false, ""},
      {"end inside the header", std::string("\x00\x00", 2), true, ""},
      {"end inside the text", frameHeader(10) + "{\"ki", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case ends its connector, so the next one needs a new process.
    auto& proc = startGreeted();
    ASSERT_TRUE(proc.writeBytes(c.bytes));
    // For a frame that merely breaks off, the missing bytes could still arrive while stdin is
    // open; closing it is what makes the input broken.
    if (c.closeAfter) proc.closeStdin();
    auto status = proc.waitExit();
    ASSERT_TRUE(status) << "still running\n" << proc.logText();
    EXPECT_TRUE(status->cleanZero()) << *status << "\n" << proc.logText();
    // The exit status is zero here as well, so this warning is what sets a broken input apart from
    // an ordinary end of stdin.
    auto warning = proc.waitForRecord("stdin read error");
    ASSERT_TRUE(warning) << proc.logText();
    EXPECT_EQ(warning->level(), "WARN");
    ASSERT_TRUE(warning->has("err"));
    if (!c.expectedErr.empty()) {
      EXPECT_EQ(warning->get("err"), c.expectedErr);
    }
    // The process has exited and logs nothing more, so there is no need to wait for a record that
    // must be absent.
    EXPECT_FALSE(proc.waitForLog("stdin closed", 0ms));
    // stdout ends with the process, so this returns as soon as the pipe is drained.
    EXPECT_FALSE(proc.readFrame()) << "nothing is answered after a bad frame";
  }
}

TEST_F(Spine, FramesBeforeABrokenOneAreStillHandled) {
  auto& proc = startGreeted();
  // All three frames go out in one write, so the bad one and its valid follower may already be in
  // the connector's hands together while it answers the first.
  ASSERT_TRUE(proc.writeBytes(encodeFrame(request("before", "heartbeat").dump()) +
                              encodeFrame("not json") +
                              encodeFrame(request("after", "heartbeat").dump())));
  auto status = proc.waitExit();
  ASSERT_TRUE(status) << proc.logText();
  EXPECT_TRUE(status->cleanZero()) << *status;
  auto reply = proc.readFrame();
  ASSERT_TRUE(reply) << proc.logText();
  EXPECT_EQ(reply->id(), "before");
  // The last frame is whole and valid, yet it must stay unanswered: after an error the connector
  // stops reading instead of looking for the next frame.
  EXPECT_FALSE(proc.readFrame()) << "no resynchronisation after a bad frame";
  EXPECT_TRUE(proc.waitForRecord("stdin read error")) << proc.logText();
}

TEST_F(Spine, EndRightAfterAWholeHeaderIsACleanEnd) {
  auto& proc = startGreeted();
  // The header announces 20 bytes and none follow. That counts as a clean end, while two bytes of
  // a header or four of ten announced bytes count as read errors in the table above.
  ASSERT_TRUE(proc.writeBytes(frameHeader(20)));
  expectCleanStdinEnd(proc);
  EXPECT_EQ(proc.logRecords("stdin read error").size(), 0u) << proc.logText();
}

// ---- secrets ----

TEST_F(Spine, TokensAndPasswordNeverReachTheLog) {
  // Three distinct texts that occur nowhere else, so a match in the log can come only from the
  // secret itself and the failure says which one leaked.
  const std::string envToken = "env-token-5f2a9c";
  const std::string busToken = "bus-token-81d0e7";
  const std::string password = "upload-pass-3b6e";
  auto& proc = startGreeted({.env = {{"CONNECTOR_HOST_TOKEN", envToken}}});
  ASSERT_TRUE(proc.writeFrame(
      request("p", "plugin.config.update",
              json{{"host_token", busToken}, {"upload_password", password}, {"upload_url", "u"}})));
  ASSERT_TRUE(proc.readFrame()) << proc.logText();
  // Texts that carry the secrets into places that are logged: a rejected configuration and
  // an unreadable frame.
  ASSERT_TRUE(proc.writeFrame(
      request("q", "system.config_update", envToken + " " + busToken + " " + password)));
  // The text breaks off being JSON right after the token. Parse errors of nlohmann::json quote the
  // text last read, so an error logged unchanged could carry a secret.
  ASSERT_TRUE(proc.writeFrameText("{\"" + busToken + "\" " + password));
  // The unreadable frame ends the connector, so the log examined below is that of a finished
  // process.
  auto status = proc.waitExit();
  ASSERT_TRUE(status) << proc.logText();
  ASSERT_TRUE(proc.waitForRecord("stdin read error")) << proc.logText();

  const std::string log = proc.logText();
  auto updated = proc.waitForRecord("config updated");
  ASSERT_TRUE(updated) << log;
  // Shows that a token did reach the configuration; otherwise the searches below could succeed
  // simply because it had been dropped.
  EXPECT_EQ(updated->get("has_token"), "true");
  for (const auto& secret : {envToken, busToken, password}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

// A one-letter token is hidden where it stands alone, and every other text of the log is
// written as it is, whatever letters it shares with the token. The cloud host's address is
// not on loopback, so that the warning that names it is written, and refuses at once.
TEST_F(Spine, AShortTokenIsHiddenAndTheRestOfTheLogStaysReadable) {
  auto& proc = startGreeted(
      {.env = {{"CONNECTOR_HOST_WS_URL", "ws://0.0.0.0:9/t"}, {"CONNECTOR_HOST_TOKEN", "t"}}});
  auto unencrypted = proc.waitForRecord("host token sent unencrypted over ws://, use wss://");
  ASSERT_TRUE(unencrypted) << proc.logText();
  EXPECT_EQ(unencrypted->get("url"), "0.0.0.0:9/[hidden]");
  auto disconnected = proc.waitForRecord("host ws disconnected, reconnecting immediately");
  ASSERT_TRUE(disconnected) << proc.logText();
  EXPECT_THAT(disconnected->get("err"), ::testing::StartsWith("connect 0.0.0.0:9: "));

  ASSERT_TRUE(proc.writeFrame(request("q", "system.config_update", "t")));
  auto rejected = proc.waitForRecord("config parse error");
  ASSERT_TRUE(rejected) << proc.logText();
  EXPECT_EQ(rejected->get("err"), "config is not a JSON object");
}

}  // namespace
}  // namespace orvane::test
