// Disconnect soak: ends the real connector's cloud link again and again, in every way a link
// ends, while relayed requests, tool calls and stream batches are in flight, and checks that
// nothing leaks, nothing is lost and the connector still serves afterwards.
//
//   disconnect_soak [endings=1000] [slow_each=2] [connector binary]
//
// The endings: TCP reset, close frame, read deadline, failed TLS handshake, declined upgrade,
// and a cloud host that stops reading. The read-deadline and stopped-reading endings take
// the product's own 45 s each (the binary has no shorter setting), so only `slow_each` of
// each are made; the rest are shared among the fast kinds. The first ten endings hold one of
// every kind, so that the figures taken after them have seen every road once.
//
// Just before a TCP reset or a close frame the fake bus holds its answers and the cloud side
// stops sending requests for a moment: an answer the connector wrote into the socket a
// moment before the peer resets it is gone without a trace on either side (the protocol has
// no acknowledgement), and such a loss would say nothing about the connector. Answers still
// held across the ending go out while no link is up or over the next one.
//
// Prints the figures and exits 1 when a check fails: open fds after the first ten endings and
// at the end equal, RSS at the end within 10 % of that after ten, every relayed request
// answered or failed with an error (a "response" with status "error", or the connector's
// "failed to send ws response" record), every tool call answered, the process still serving.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/connector_process.h"
#include "support/fake_cloud_host.h"

namespace {

using nlohmann::json;
using orvane::test::ConnectorProcess;
using orvane::test::FakeCloudHost;
using orvane::test::Frame;
using orvane::test::LogRecord;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kToken[] = "soak-token";
constexpr char kDisconnected[] = "host ws disconnected, reconnecting immediately";
constexpr char kResponseLost[] = "failed to send ws response";
// The product's read deadline and write limit are 45 s; a slow ending has this long to show.
constexpr auto kSlowEndingLimit = 75s;
constexpr auto kFastEndingLimit = 10s;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "disconnect_soak: %s\n", what.c_str());
  std::exit(1);
}

// ---- the ways a link ends ----

enum class Ending { reset, close, readDeadline, tlsHandshake, declinedUpgrade, stoppedReading };
constexpr Ending kAllEndings[] = {Ending::reset,           Ending::close,
                                  Ending::readDeadline,    Ending::tlsHandshake,
                                  Ending::declinedUpgrade, Ending::stoppedReading};

const char* nameOf(Ending ending) {
  switch (ending) {
    case Ending::reset:
      return "TCP reset";
    case Ending::close:
      return "close frame";
    case Ending::readDeadline:
      return "read deadline";
    case Ending::tlsHandshake:
      return "failed TLS handshake";
    case Ending::declinedUpgrade:
      return "declined upgrade";
    case Ending::stoppedReading:
      return "host stopped reading";
  }
  return "?";
}

// How many endings one step makes: the TLS and upgrade failures are reached by ending the
// standing link first (a reset and a close frame respectively), since a new address or a
// refusal only takes effect at the next dial.
size_t endingsOf(Ending step) {
  return step == Ending::tlsHandshake || step == Ending::declinedUpgrade ? 2 : 1;
}

// The steps, making at least `total` endings: the first ten endings hold one of every kind,
// the remaining slow ones are spread evenly, and the fast kinds take turns everywhere else.
std::vector<Ending> schedule(size_t total, size_t slowEach) {
  std::vector<Ending> steps = {
      Ending::reset,        Ending::close,          Ending::tlsHandshake, Ending::declinedUpgrade,
      Ending::readDeadline, Ending::stoppedReading, Ending::reset,        Ending::close};
  size_t made = 10;
  if (slowEach == 0) {  // a quick look: fast kinds only
    steps = {Ending::reset, Ending::close, Ending::tlsHandshake, Ending::declinedUpgrade,
             Ending::reset, Ending::close, Ending::reset,        Ending::close};
  }
  const size_t slowLeft = slowEach > 0 ? 2 * (slowEach - 1) : 0;
  size_t slowPlaced = 0;
  const Ending fast[] = {Ending::reset, Ending::close, Ending::tlsHandshake,
                         Ending::declinedUpgrade};
  for (size_t i = 0; made < total; ++i) {
    Ending step = fast[i % 4];
    if (slowPlaced < slowLeft && made >= 10 + (total - 10) * (slowPlaced + 1) / (slowLeft + 1)) {
      step = slowPlaced++ % 2 == 0 ? Ending::readDeadline : Ending::stoppedReading;
      --i;
    }
    steps.push_back(step);
    made += endingsOf(step);
  }
  return steps;
}

// ---- the connector's footprint ----

struct Footprint {
  size_t fds = 0;
  long rssKiB = 0;
};

Footprint footprintOf(pid_t pid) {
  Footprint footprint;
  const std::string proc = "/proc/" + std::to_string(pid);
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    ++footprint.fds;
  }
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) footprint.rssKiB = std::stol(line.substr(6));
  }
  return footprint;
}

// ---- what the connector logs ----

// Reads the connector's log as it grows, each line once.
class LogFollower {
 public:
  explicit LogFollower(ConnectorProcess& proc) : proc_(proc) {}

  void poll() {
    const std::string text = proc_.logText();
    size_t end;
    while ((end = text.find('\n', offset_)) != std::string::npos) {
      auto record =
          orvane::test::parseLogRecord(std::string_view(text).substr(offset_, end - offset_));
      offset_ = end + 1;
      if (record) take(*record);
    }
  }

  size_t disconnects() const { return disconnects_; }
  const std::set<std::string>& unsentResponses() const { return unsentResponses_; }
  const std::map<std::string, size_t>& disconnectReasons() const { return reasons_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void take(const LogRecord& record) {
    if (record.msg() == kDisconnected) {
      ++disconnects_;
      ++reasons_[record.get("err")];
    } else if (record.msg() == kResponseLost) {
      unsentResponses_.insert(record.get("req"));
    } else if (record.level() == "ERROR") {
      errors_.push_back(record.line);
    }
  }

  ConnectorProcess& proc_;
  size_t offset_ = 0;
  size_t disconnects_ = 0;
  std::set<std::string> unsentResponses_;
  std::map<std::string, size_t> reasons_;
  std::vector<std::string> errors_;
};

// ---- the plugin bus ----

json request(const std::string& id, const std::string& method, const json& params) {
  return {
      {"jsonrpc", "2.0"}, {"id", id}, {"kind", "REQUEST"}, {"method", method}, {"params", params}};
}

json streamDelta(const std::string& chain, std::string content, bool done) {
  json data = {{"chain_id", chain}, {"content", std::move(content)}};
  if (done) data["done"] = true;
  return {
      {"jsonrpc", "2.0"},
      {"kind", "EVENT"},
      {"method", "event.deliver"},
      {"params",
       {{"subscription_id", "soak"}, {"event", {{"type", "brain.llm.stream"}, {"data", data}}}}}};
}

// Plays the bus: answers relayed requests after a short while (holding them while the gate
// is shut), keeps stream deltas and tool calls coming, and answers whatever else the
// connector asks with an empty result.
class BusPeer {
 public:
  explicit BusPeer(ConnectorProcess& proc) : proc_(proc), thread_([this] { run(); }) {}
  ~BusPeer() {
    stop_ = true;
    thread_.join();
  }

  std::atomic<bool> gateOpen{true};
  std::atomic<bool> traffic{true};
  // Bytes of stream content still to push in large deltas (to fill the socket buffers of a
  // cloud host that stopped reading).
  std::atomic<size_t> fillerBytes{0};

  struct Tally {
    size_t requestsSeen = 0, held = 0;
    std::set<size_t> seen;
    std::map<size_t, Clock::time_point> answeredAt;  // when the bus answered each request
    size_t toolCalls = 0, toolOk = 0, toolFailed = 0, toolOutstanding = 0;
    std::map<std::string, size_t> toolErrors;
    size_t deltas = 0;
  };
  Tally tally() const {
    std::lock_guard lock(mu_);
    Tally t = tally_;
    t.held = held_.size();
    t.toolOutstanding = toolsOut_.size();
    return t;
  }

  // Sends a configuration update and waits for its answer.
  bool updateConfig(const json& params) {
    const std::string id = "cfg-" + std::to_string(++configs_);
    if (!proc_.writeFrame(request(id, "plugin.config.update", params))) return false;
    std::unique_lock lock(mu_);
    return answered_.wait_for(lock, 5s, [&] { return configAcks_.count(id) != 0; });
  }

  bool callTool(const std::string& id) {
    {
      std::lock_guard lock(mu_);
      toolsOut_.insert(id);
      ++tally_.toolCalls;
    }
    return proc_.writeFrame(
        request(id, "tool.execute", {{"name", "talvo_kb_search"}, {"args", {{"query", "soak"}}}}));
  }

 private:
  struct Held {
    Frame frame;
    Clock::time_point due;
  };

  void run() {
    std::mt19937 random(11);
    auto nextDelta = Clock::now();
    auto nextTool = Clock::now();
    size_t deltas = 0;
    size_t tools = 0;
    while (!stop_) {
      if (auto frame = proc_.readFrame(2ms)) take(std::move(*frame), random);
      answerDue();
      const auto now = Clock::now();
      if (!traffic) continue;
      if (now >= nextDelta) {
        sendDelta(deltas++);
        nextDelta = now + 10ms;
      }
      if (now >= nextTool) {
        callTool("tool-" + std::to_string(tools++));
        nextTool = now + 100ms;
      }
    }
  }

  void sendDelta(size_t n) {
    const std::string chain = "c" + std::to_string(n % 4);
    const bool done = n % 160 >= 156;
    std::string content = "delta " + std::to_string(n) + " ";
    size_t filler = fillerBytes.load();
    if (filler > 0) {
      const size_t size = std::min<size_t>(filler, 256 * 1024);
      fillerBytes -= size;
      content.append(size, 'x');
    }
    proc_.writeFrame(streamDelta(chain, std::move(content), done));
    std::lock_guard lock(mu_);
    ++tally_.deltas;
  }

  void take(Frame frame, std::mt19937& random) {
    const std::string id = frame.id();
    if (frame.kind() == "REQUEST" && frame.method() == "soak.echo") {
      std::lock_guard lock(mu_);
      ++tally_.requestsSeen;
      tally_.seen.insert(frame.json["params"].value("n", size_t{0}));
      const auto delay = std::chrono::milliseconds(10 + random() % 190);
      held_.push_back({std::move(frame), Clock::now() + delay});
    } else if (frame.kind() == "REQUEST") {
      proc_.reply(frame, json::object());
    } else if (id.rfind("cfg-", 0) == 0) {
      std::lock_guard lock(mu_);
      configAcks_.insert(id);
      answered_.notify_all();
    } else if (id.rfind("tool-", 0) == 0) {
      noteToolAnswer(frame);
    }
  }

  void noteToolAnswer(const Frame& frame) {
    std::lock_guard lock(mu_);
    if (toolsOut_.erase(frame.id()) == 0) return;
    const json& result = frame.json.contains("result") ? frame.json["result"] : json();
    if (result.is_object() && result.value("success", false)) {
      ++tally_.toolOk;
    } else {
      ++tally_.toolFailed;
      const std::string error =
          result.is_object() && result.contains("error") ? result["error"].dump() : frame.text;
      ++tally_.toolErrors[error.substr(0, 60)];
    }
  }

  void answerDue() {
    if (!gateOpen) return;
    std::vector<Frame> due;
    {
      std::lock_guard lock(mu_);
      const auto now = Clock::now();
      for (auto it = held_.begin(); it != held_.end();) {
        if (it->due <= now) {
          due.push_back(std::move(it->frame));
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Frame& frame : due) {
      proc_.reply(frame, frame.json["params"]);
      std::lock_guard lock(mu_);
      tally_.answeredAt[frame.json["params"].value("n", size_t{0})] = Clock::now();
    }
  }

  ConnectorProcess& proc_;
  mutable std::mutex mu_;
  std::condition_variable answered_;
  Tally tally_;
  std::vector<Held> held_;
  std::set<std::string> toolsOut_;
  std::set<std::string> configAcks_;
  std::atomic<size_t> configs_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the cloud host ----

// Plays the cloud side on top of the fake host: sends relayed requests while allowed,
// answers the connector's knowledge-base requests (over a later link when the one that
// carried them is gone), and tallies the answers to its requests.
class CloudPeer {
 public:
  enum class Mode {
    normal,   // requests go out, knowledge-base requests are answered
    quiet,    // no new requests; knowledge-base requests still answered
    silent,   // nothing at all goes out (the connector's read deadline runs)
    pinging,  // only a "ping" now and then, which keeps the read deadline away
  };

  explicit CloudPeer(FakeCloudHost& host) : host_(host), thread_([this] { run(); }) {}
  ~CloudPeer() {
    stop_ = true;
    thread_.join();
  }

  std::atomic<Mode> mode{Mode::normal};

  struct Tally {
    size_t sent = 0, ok = 0, failed = 0, streamBatches = 0, kbAnswered = 0;
    std::set<size_t> answered;  // requests with a "response", ok or error
    std::set<size_t> errorIds;  // of which with status "error"
  };
  Tally tally() const {
    std::lock_guard lock(mu_);
    return tally_;
  }
  // Sends one request now, outside the steady flow; its number.
  std::optional<size_t> sendRequest() {
    std::lock_guard lock(mu_);
    const size_t n = tally_.sent;
    const json message = {{"kind", "request"},
                          {"request_id", "r" + std::to_string(n)},
                          {"method", "chains.soak.echo"},
                          {"params", {{"n", n}}}};
    if (!host_.sendJson(message)) return std::nullopt;
    ++tally_.sent;
    return n;
  }

 private:
  void run() {
    auto nextRequest = Clock::now();
    auto nextPing = Clock::now();
    while (!stop_) {
      readNew();
      const Mode now = mode.load();
      if (now == Mode::normal && Clock::now() >= nextRequest) {
        sendRequest();
        nextRequest = Clock::now() + 10ms;
      }
      if (now == Mode::pinging && Clock::now() >= nextPing) {
        host_.sendJson({{"kind", "ping"}});
        nextPing = Clock::now() + 1s;
      }
      if (now != Mode::silent) answerKb();
      std::this_thread::sleep_for(2ms);
    }
  }

  void readNew() {
    const auto any = [](const FakeCloudHost::Message&) { return true; };
    while (auto message = host_.findMessage(any, read_)) {
      ++read_;
      if (message->kind() == "response") {
        noteResponse(message->json());
      } else if (message->kind() == "request") {
        kbWaiting_.push_back(message->json().value("request_id", ""));
      } else if (message->kind() == "event" &&
                 message->text.find(R"("topic":"brain.stream")") != std::string::npos) {
        std::lock_guard lock(mu_);
        ++tally_.streamBatches;
      }
    }
  }

  void noteResponse(const json& response) {
    const std::string id = response.value("request_id", "");
    if (id.size() < 2 || id[0] != 'r') return;
    std::lock_guard lock(mu_);
    const size_t n = std::stoul(id.substr(1));
    if (!tally_.answered.insert(n).second) return;
    if (response.value("status", "") == "ok") {
      ++tally_.ok;
    } else {
      ++tally_.failed;
      tally_.errorIds.insert(n);
    }
  }

  void answerKb() {
    while (!kbWaiting_.empty()) {
      const json answer = {{"kind", "response"},
                           {"request_id", kbWaiting_.front()},
                           {"status", "ok"},
                           {"result", {{"success", true}, {"results", json::array()}}}};
      if (!host_.sendJson(answer)) return;  // no link now: over the next one
      kbWaiting_.erase(kbWaiting_.begin());
      std::lock_guard lock(mu_);
      ++tally_.kbAnswered;
    }
  }

  FakeCloudHost& host_;
  mutable std::mutex mu_;
  Tally tally_;
  size_t read_ = 0;
  std::vector<std::string> kbWaiting_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the soak ----

class Soak {
 public:
  explicit Soak(std::filesystem::path binary)
      : proc_(ConnectorProcess::Options{.env = connectorEnv(), .binary = std::move(binary)}),
        log_(proc_) {}

  void start() {
    if (!proc_.answerHello(30s)) fail("no hello\n" + proc_.logText());
    bus_ = std::make_unique<BusPeer>(proc_);
    if (!waitForLink(1)) fail("no first link\n" + proc_.logText());
    cloud_ = std::make_unique<CloudPeer>(host_);
  }

  // Lets traffic flow over the standing link for a while, ends it in the given way and
  // waits until the next link stands.
  void end(Ending kind) {
    std::mt19937& random = random_;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
    const size_t links = host_.connectionCount();
    const size_t before = disconnects();
    switch (kind) {
      case Ending::reset:
      case Ending::close:
        holdStill();
        if (kind == Ending::reset) {
          host_.drop();
        } else {
          host_.close();
        }
        expectDisconnects(before + 1, kFastEndingLimit, kind);
        break;
      case Ending::tlsHandshake:
        endThroughTls(before);
        break;
      case Ending::declinedUpgrade:
        endThroughRefusal(before);
        break;
      case Ending::readDeadline:
        cloud_->mode = CloudPeer::Mode::silent;
        expectDisconnects(before + 1, kSlowEndingLimit, kind);
        break;
      case Ending::stoppedReading:
        // Requests keep coming for a while and wait at the bus; then only pings, so that
        // no request is on its way in when the connector gives up on the socket.
        bus_->gateOpen = false;
        host_.pauseReading();
        bus_->fillerBytes = 48u << 20;
        std::this_thread::sleep_for(3s);
        cloud_->mode = CloudPeer::Mode::pinging;
        expectDisconnects(before + 1, kSlowEndingLimit, kind);
        bus_->fillerBytes = 0;
        host_.resumeReading();
        break;
    }
    ++counts_[kind];
    // Held answers go out now, while no link is up, or once the next link stands.
    if (random() % 2 == 0) bus_->gateOpen = true;
    if (!waitForLink(links + 1)) fail(std::string("no link after ") + nameOf(kind));
    if (kind == Ending::tlsHandshake) {
      // Had the way back come after the next dial, that dial failed the same way.
      counts_[kind] += tlsHost_.tlsFailures() - tlsFailuresBefore_ - 1;
    }
    bus_->gateOpen = true;
    cloud_->mode = CloudPeer::Mode::normal;
  }

  // Stops the traffic, lets what is in flight finish, and measures.
  Footprint settle() {
    bus_->traffic = false;
    cloud_->mode = CloudPeer::Mode::quiet;
    const auto deadline = Clock::now() + 40s;  // a tool call may wait out its 30 s limit
    while (Clock::now() < deadline) {
      const auto bus = bus_->tally();
      if (bus.held == 0 && bus.toolOutstanding == 0) break;
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);
    return footprintOf(proc_.pid());
  }

  void resume() {
    bus_->traffic = true;
    cloud_->mode = CloudPeer::Mode::normal;
  }

  // One more request and one more tool call, both answered in full.
  bool stillServing() {
    const auto n = cloud_->sendRequest();
    if (!n) return false;
    const size_t okBefore = bus_->tally().toolOk;
    bus_->callTool("tool-final");
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const auto cloud = cloud_->tally();
      const auto bus = bus_->tally();
      if (cloud.answered.count(*n) && bus.toolOutstanding == 0) {
        return !cloud.errorIds.count(*n) && bus.toolOk > okBefore && proc_.running();
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void report(const Footprint& after10, const Footprint& atEnd, bool serving,
              std::chrono::duration<double> wall);

  Footprint footprint() const { return footprintOf(proc_.pid()); }

  size_t endings() const {
    size_t sum = 0;
    for (const auto& [kind, count] : counts_) sum += count;
    return sum;
  }

 private:
  // GLIBC_TUNABLES is passed on, to tell the allocator's habits from the connector's.
  ConnectorProcess::Env connectorEnv() const {
    ConnectorProcess::Env env = {{"CONNECTOR_HOST_WS_URL", host_.url()},
                                 {"CONNECTOR_HOST_TOKEN", kToken}};
    if (const char* tunables = std::getenv("GLIBC_TUNABLES")) env["GLIBC_TUNABLES"] = tunables;
    return env;
  }

  // Where a lost request's answer was in time, next to the links around it.
  void describeLoss(size_t n, const BusPeer::Tally& bus) {
    const auto at = bus.answeredAt.find(n);
    if (at == bus.answeredAt.end()) {
      std::printf("  lost r%zu: %s the bus, not answered there\n", n,
                  bus.seen.count(n) ? "reached" : "never reached");
      return;
    }
    const auto ms = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - at->second).count();
    };
    std::printf("  lost r%zu: answered by the bus; links relative to that (ms):", n);
    for (const auto& link : host_.connections()) {
      const double opened = ms(link.opened);
      const double ended = link.ended ? ms(*link.ended) : 1e9;
      if (ended > -2000 && opened < 2000) {
        std::printf(" [%.1f, %.1f %s]", opened, ended, link.endReason.c_str());
      }
    }
    std::printf("\n");
  }

  // The connector's whole log, for a look afterwards, where DISCONNECT_SOAK_LOG names a file.
  void keepLog() {
    if (const char* keep = std::getenv("DISCONNECT_SOAK_LOG")) {
      std::ofstream(keep) << proc_.logText();
    }
  }

  size_t disconnects() {
    log_.poll();
    return log_.disconnects();
  }

  // Before a reset or a close frame: the bus holds its answers and the cloud sends no new
  // requests until every request sent has reached the bus and every answer the bus already
  // gave has reached the cloud host or been reported unsent, so that nothing is still on the
  // wire when the socket goes. Requests the bus holds stay in flight across the ending.
  void holdStill() {
    bus_->gateOpen = false;
    cloud_->mode = CloudPeer::Mode::quiet;
    std::this_thread::sleep_for(5ms);  // an answer being written as the gate shut
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
      log_.poll();
      const auto bus = bus_->tally();
      const auto cloud = cloud_->tally();
      if (bus.seen.size() >= cloud.sent &&
          cloud.answered.size() + log_.unsentResponses().size() >= bus.answeredAt.size()) {
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  void expectDisconnects(size_t count, Clock::duration limit, Ending kind) {
    const auto deadline = Clock::now() + limit;
    while (disconnects() < count) {
      if (!proc_.running()) fail(std::string("connector died during ") + nameOf(kind));
      if (Clock::now() > deadline) {
        keepLog();
        fail(std::string("no disconnect record after ") + nameOf(kind));
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The next dial goes to a host whose certificate the connector does not trust; the link
  // before it ends with a reset.
  void endThroughTls(size_t before) {
    if (!bus_->updateConfig({{"host_ws_url", tlsHost_.url()}})) fail("config update unanswered");
    const size_t failures = tlsHost_.tlsFailures();
    holdStill();
    host_.drop();
    expectDisconnects(before + 1, kFastEndingLimit, Ending::reset);
    ++counts_[Ending::reset];
    expectDisconnects(before + 2, kFastEndingLimit, Ending::tlsHandshake);
    if (!bus_->updateConfig({{"host_ws_url", host_.url()}})) fail("config update unanswered");
    tlsFailuresBefore_ = failures;
  }

  // The next upgrade is refused; the link before it ends with a close frame.
  void endThroughRefusal(size_t before) {
    host_.setUpgrade(FakeCloudHost::Upgrade::refuse);
    holdStill();
    host_.close();
    expectDisconnects(before + 1, kFastEndingLimit, Ending::close);
    ++counts_[Ending::close];
    // The refusal is decided after the handshake is recorded: wait for the connector's word.
    expectDisconnects(before + 2, kFastEndingLimit, Ending::declinedUpgrade);
    host_.setUpgrade(FakeCloudHost::Upgrade::accept);
  }

  // A link stands once its "register" has arrived.
  bool waitForLink(size_t number) {
    return host_
        .waitForMessage(
            [number](const FakeCloudHost::Message& m) {
              return m.connection == number && m.kind() == "register";
            },
            10s)
        .has_value();
  }

  FakeCloudHost host_;
  FakeCloudHost tlsHost_{{.tls = true}};
  ConnectorProcess proc_;
  LogFollower log_;
  std::unique_ptr<BusPeer> bus_;
  std::unique_ptr<CloudPeer> cloud_;
  std::map<Ending, size_t> counts_;
  size_t tlsFailuresBefore_ = 0;
  std::mt19937 random_{5};
};

void Soak::report(const Footprint& after10, const Footprint& atEnd, bool serving,
                  std::chrono::duration<double> wall) {
  log_.poll();
  keepLog();
  const auto bus = bus_->tally();
  const auto cloud = cloud_->tally();
  bool passed = true;
  const auto check = [&passed](bool ok, const std::string& what) {
    if (!ok) {
      passed = false;
      std::printf("FAIL: %s\n", what.c_str());
    }
  };

  const size_t endings = this->endings();
  std::printf("endings: %zu (connector's disconnect records: %zu), wall time %.1f s\n", endings,
              log_.disconnects(), wall.count());
  for (Ending kind : kAllEndings) std::printf("  %-22s %zu\n", nameOf(kind), counts_[kind]);
  std::printf("connector open fds: after 10 endings %zu, at the end %zu\n", after10.fds, atEnd.fds);
  const double growth = 100.0 * static_cast<double>(atEnd.rssKiB - after10.rssKiB) /
                        static_cast<double>(after10.rssKiB);
  std::printf("connector RSS: after 10 endings %.1f MiB, at the end %.1f MiB (%+.1f %%)\n",
              static_cast<double>(after10.rssKiB) / 1024.0,
              static_cast<double>(atEnd.rssKiB) / 1024.0, growth);

  // A relayed request is answered (a "response" arrived), errored (the connector logged
  // that it could not send the answer) or lost (neither).
  size_t unsent = 0, lost = 0;
  std::vector<size_t> lostExamples;
  for (size_t n = 0; n < cloud.sent; ++n) {
    if (cloud.answered.count(n)) continue;
    if (log_.unsentResponses().count("r" + std::to_string(n))) {
      ++unsent;
    } else {
      ++lost;
      if (lostExamples.size() < 5) lostExamples.push_back(n);
    }
  }
  std::printf(
      "relayed requests: %zu sent, %zu reached the bus; answered %zu (ok %zu, status error %zu),"
      " errored %zu (\"%s\"), lost %zu\n",
      cloud.sent, bus.seen.size(), cloud.ok + cloud.failed, cloud.ok, cloud.failed, unsent,
      kResponseLost, lost);
  for (size_t n : lostExamples) describeLoss(n, bus);
  std::printf("tool calls: %zu made; answered %zu ok, %zu with an error, %zu unanswered\n",
              bus.toolCalls, bus.toolOk, bus.toolFailed, bus.toolOutstanding);
  for (const auto& [error, count] : bus.toolErrors) {
    std::printf("  %5zu x %s\n", count, error.c_str());
  }
  std::printf("stream deltas sent %zu, brain.stream batches received %zu\n", bus.deltas,
              cloud.streamBatches);
  std::printf("knowledge-base requests answered by the cloud side: %zu\n", cloud.kbAnswered);
  std::printf("disconnect reasons:\n");
  for (const auto& [reason, count] : log_.disconnectReasons()) {
    std::printf("  %5zu x %s\n", count, reason.c_str());
  }
  std::printf("still serving: %s\n", serving ? "yes" : "no");

  check(endings == log_.disconnects(), "endings made and disconnect records differ");
  check(atEnd.fds == after10.fds, "open fds changed");
  check(std::abs(growth) <= 10.0, "RSS moved by more than 10 %");
  check(lost == 0, "relayed requests lost");
  check(bus.toolOutstanding == 0, "tool calls unanswered");
  check(serving, "not serving at the end");
  check(log_.errors().empty(), "ERROR records in the log");
  for (const auto& line : log_.errors()) std::printf("  %s\n", line.c_str());
  std::fflush(stdout);
  if (!passed) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::stoul(argv[1]) : 1000;
  const size_t slowEach = argc > 2 ? std::stoul(argv[2]) : 2;
  ::signal(SIGPIPE, SIG_IGN);
  if (total < 10) fail("at least ten endings");

  const auto started = Clock::now();
  Soak soak(argc > 3 ? std::filesystem::path(argv[3])
                     : std::filesystem::path(ORVANE_CONNECTOR_BINARY));
  soak.start();
  Footprint after10;
  size_t reported = 0;
  for (Ending step : schedule(total, slowEach)) {
    const size_t before = soak.endings();
    soak.end(step);
    if (step == Ending::readDeadline || step == Ending::stoppedReading) {
      std::fprintf(stderr, "disconnect_soak: after %s at %zu endings: RSS %.1f MiB\n", nameOf(step),
                   soak.endings(), static_cast<double>(soak.footprint().rssKiB) / 1024.0);
    }
    if (before < 10 && soak.endings() >= 10) {
      after10 = soak.settle();
      soak.resume();
    }
    if (soak.endings() / 100 > reported) {
      reported = soak.endings() / 100;
      std::fprintf(stderr, "disconnect_soak: %zu endings, %.0f s, RSS %.1f MiB\n", soak.endings(),
                   std::chrono::duration<double>(Clock::now() - started).count(),
                   static_cast<double>(soak.footprint().rssKiB) / 1024.0);
    }
  }
  const Footprint atEnd = soak.settle();
  const bool serving = soak.stillServing();
  soak.report(after10, atEnd, serving, Clock::now() - started);
  return 0;
}
