#include "devhost/demo.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/files/file_io.h"
#include "common/text/base64.h"
#include "common/time/clock.h"
#include "devhost/bus_side.h"
#include "devhost/cloud_side.h"
#include "devhost/recorder.h"
#include "devhost/secrets.h"
#include "devhost/transcript.h"
#include "devhost/upload_service.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every wait of the demo is bounded by this; a working connector answers in milliseconds.
constexpr auto kStepWait = 5000ms;
// The idle monitor's first poll comes after its default 30 s interval: configuration can only
// reach the connector once it runs, so the 1 s interval applies from the second poll on.
constexpr auto kIdleWait = 40s;
constexpr auto kExitWait = 5000ms;
// Budget for the first subscription that stream() waits for; the second one then gets kStepWait,
// so the two waits can take up to 13 s together.
constexpr auto kStreamSubscribeWait = 8000ms;

// A file that cannot be read comes back as an empty string. The callers compare with known,
// non-empty bytes, so a missing file shows up as a failed check.
std::string readFile(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path.string());
  return bytes ? *bytes : std::string();
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush comes before the test so that an error in writing buffered bytes counts as well. A
  // failed open also ends here as false, because the stream is already in a failed state.
  return static_cast<bool>(out.flush());
}

// Two decimals of a millisecond: 1234 µs becomes "1.23 ms".
std::string millisText(std::chrono::microseconds us) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f ms", static_cast<double>(us.count()) / 1000.0);
  return buffer;
}

std::string bytesText(size_t bytes) {
  char buffer[32];
  // Small amounts stay exact: 10239 gives "10239 B", while 10240 gives "10.0 KiB".
  if (bytes < 10 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%zu B", bytes);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return buffer;
}

// A private folder under /tmp: /tmp is one of the roots that file.download serves and the
// only place where a knowledge-base download may land, and mkdtemp makes it 0700.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvane-devhost-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::system_error(errno, std::generic_category());
    path_ = pattern;
  }
  ~ScratchDir() {
    // Removal reports failure through the error code; the throwing overload could end the process
    // when called from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What the agent answers to the requests that the cloud host relays to it.
BusSide::Answer answerRelayed(const Frame& request) {
  // The fallback lets a request without params be answered like one with an empty object.
  const json params = request.json.value("params", json::object());
  if (request.method() == "send") {
    // The first part of an Answer is the result and the second the error; an empty second part
    // makes it a success. The chain id is echoed from the request.
    return {{{"accepted", true}, {"chain_id", params.value("chain_id", "")}, {"queued", 1}}, {}};
  }
  if (request.method() == "chain.cancel") {
    // Cancelling is refused whatever the chain, which gives relayToBus() an error to follow back
    // to the cloud host.
    return {{}, json{{"code", "NOT_FOUND"}, {"message", "no such chain"}}};
  }
  if (request.method() == "perception.route") return {{{"routed", true}}, {}};
  // Any other method also gets a success, so a step can relay a request that has no case of its
  // own above.
  return {{{"handled_by", "orvane-devhost"}}, {}};
}

// The file part that the connector put in place of an inline file, "" when there is none.
std::string savedFileOf(const Frame& request) {
  // parts points into this local copy, so the copy has to live until the loop below is done.
  const json params = request.json.value("params", json::object());
  const json* parts = nullptr;
  // Each level is tested before it is indexed: params is const, and operator[] on a const json
  // must not be given a missing key.
  if (params.contains("message") && params["message"].is_object() &&
      params["message"].contains("content") && params["message"]["content"].is_object() &&
      params["message"]["content"].contains("parts")) {
    parts = &params["message"]["content"]["parts"];
  }
  if (parts == nullptr || !parts->is_array()) return {};
  // The first part of type "file" wins; inboundFile() attaches one file, so there is no need to
  // look further.
  for (const auto& part : *parts) {
    if (part.is_object() && part.value("type", "") == "file") return part.value("file_path", "");
  }
  return {};
}

// Members are destroyed in reverse order of declaration: the bus side goes first, then the upload
// service and the cloud side, and after them the scratch folder, recorder and transcript that they
// may still use. Keep that in mind when adding or moving a member.
class Demo {
 public:
  Demo(const DemoOptions& options, std::ostream& out)
      : options_(options), out_(out), transcript_(out, options.colour) {}

  int run();

 private:
  // ---- steps; each reports its checks and returns false when the tour cannot go on ----
  bool start();
  void pingPong();
  void relayToBus();
  void eventToCloud();
  void inboundFile();
  void fileDownload();
  void kbToolCalls();
  void transmission();
  void stream();
  void redial();
  void idleNotice();
  void stop();
  void summary();

  bool check(bool passed, std::string_view what, std::string_view detail = {});
  void latency(const std::string& what, std::optional<std::chrono::microseconds> us);
  // A request from the cloud host and its response, or nullopt (reported as a failed check).
  std::optional<json> cloudRequest(const std::string& method, const json& params,
                                   const std::string& latencyName);
  std::optional<Frame> busRequest(const std::string& method, const json& params,
                                  const std::string& latencyName);
  std::optional<CloudHost::Message> awaitCloud(const CloudHost::MessageFilter& filter,
                                               std::chrono::milliseconds timeout = kStepWait);

  // Held by reference, so the caller's options must outlive the Demo; runDemo() keeps both within
  // one call.
  const DemoOptions& options_;
  std::ostream& out_;
  Transcript transcript_;
  // Stays null without a record path. The transcript gets a plain pointer to it, and ownership
  // remains here.
  std::unique_ptr<Recorder> recorder_;
  ScratchDir scratch_;
  // Given both to the cloud side and to the connector's environment, since a registration counts
  // as good when the two match.
  const std::string token_ = randomSecret();
  const std::string password_ = randomSecret();
  std::unique_ptr<CloudSide> cloud_;
  std::unique_ptr<UploadService> uploads_;
  // Null until start() has launched the connector; stop() tests for that.
  std::unique_ptr<BusSide> bus_;
  size_t passed_ = 0;
  size_t failed_ = 0;
  // Kept in the order of measurement, which is also the order in which summary() prints the rows.
  std::vector<std::pair<std::string, std::chrono::microseconds>> latencies_;
  size_t cloudMark_ = 0;  // messages of the cloud host seen before the current step
};

// Hands the verdict back, so a caller can branch on it or end with "return check(false, ...)", as
// start() does. A single failure is enough to make run() return 1 and stop() print the connector's
// log.
bool Demo::check(bool passed, std::string_view what, std::string_view detail) {
  transcript_.check(passed, what, detail);
  ++(passed ? passed_ : failed_);
  return passed;
}

void Demo::latency(const std::string& what, std::optional<std::chrono::microseconds> us) {
  // A round trip that could not be measured leaves no row in the summary, rather than a misleading
  // zero.
  if (us) latencies_.emplace_back(what, *us);
}

std::optional<CloudHost::Message> Demo::awaitCloud(const CloudHost::MessageFilter& filter,
                                                   std::chrono::milliseconds timeout) {
  // The search begins at cloudMark_, so a step has to set the mark before it triggers the traffic.
  // Set afterwards, it could step over an answer that has already arrived.
  return cloud_->host().waitForMessage(filter, timeout, cloudMark_);
}

// Both ways of failing are counted here, so a caller that gets nullopt may simply return. A
// response whose status is "error" is still a response and is handed back, which the refusal
// checks rely on.
std::optional<json> Demo::cloudRequest(const std::string& method, const json& params,
                                       const std::string& latencyName) {
  const auto id = cloud_->request(method, params);
  if (!id) {
    check(false, method + ": the cloud host could not send the request");
    return std::nullopt;
  }
  auto response = cloud_->waitResponse(*id, kStepWait);
  if (!response) {
    // The text spells out the value of kStepWait; change the two together.
    check(false, method + ": no response within 5 s");
    return std::nullopt;
  }
  latency(latencyName, cloud_->roundTrip(*id));
  return response;
}

// The counterpart of cloudRequest() for the other wire. It returns the whole frame, because
// transmission() also looks at the frame's kind and not just at its result.
std::optional<Frame> Demo::busRequest(const std::string& method, const json& params,
                                      const std::string& latencyName) {
  const auto id = bus_->request(method, params);
  if (!id) {
    check(false, method + ": the bus could not write the request");
    return std::nullopt;
  }
  auto reply = bus_->waitReply(*id, kStepWait);
  if (!reply) {
    check(false, method + ": no reply within 5 s");
    return std::nullopt;
  }
  latency(latencyName, bus_->roundTrip(*id));
  return reply;
}

// ---- the tour ----

int Demo::run() {
  // The recording is opened before any peer exists, so it covers the session from its first
  // message. A failure returns 2, which keeps it apart from the 1 of a failed check, and at this
  // point nothing has been started that needs stopping.
  if (!options_.recordPath.empty()) {
    auto recorder = Recorder::open(options_.recordPath);
    if (!recorder) {
      out_ << "orvane-devhost: cannot record: " << recorder.error().text() << '\n';
      return 2;
    }
    recorder_ = std::move(*recorder);
    transcript_.attach(recorder_.get());
  }
  // idleNotice() belongs at the end: it marks the demo chain as finished and may wait up to 40 s.
  // redial() replaces the cloud link, so the steps before it all run over the first one.
  if (start()) {
    pingPong();
    relayToBus();
    eventToCloud();
    inboundFile();
    fileDownload();
    kbToolCalls();
    transmission();
    stream();
    redial();
    if (options_.skipIdle) {
      transcript_.note("idle notice skipped (--skip-idle)");
    } else {
      idleNotice();
    }
  }
  // Reached after a failed start too, so that a connector that did launch is still shut down and
  // the failed check is still summed up.
  stop();
  summary();
  return failed_ == 0 ? 0 : 1;
}

// The cloud side and the upload service come before the connector because their addresses have to
// be known first: the cloud URL goes into the child's environment and the upload URL into the
// configuration sent at the end.
bool Demo::start() {
  transcript_.heading(
      "start: the cloud host, its upload service, and the connector as the bus's child");
  cloud_ = std::make_unique<CloudSide>(CloudSide::Options{.tls = options_.tls, .token = token_},
                                       transcript_);
  auto uploads = UploadService::start(scratch_.path(), password_, &transcript_);
  if (!check(uploads.ok(), "upload service listening",
             uploads ? (*uploads)->url() : uploads.error().text())) {
    return false;
  }
  uploads_ = std::move(*uploads);
  // Made now for the attachment that transmission() writes; opening a file for writing does not
  // create its folder.
  std::filesystem::create_directories(scratch_.path() / "outbox");
  transcript_.note("cloud host at " + cloud_->url() +
                   (options_.tls ? " (TLS, throw-away CA " + cloud_->caFile() + ")" : ""));

  ConnectorChild::Options child{
      .env = {{"CONNECTOR_HOST_WS_URL", cloud_->url()}, {"CONNECTOR_HOST_TOKEN", token_}},
      .binary = options_.connector};
  // OpenSSL takes its default CA file from this variable. With it the child can verify a
  // certificate signed by the throw-away CA, which no system store knows.
  if (options_.tls) child.env["SSL_CERT_FILE"] = cloud_->caFile();
  // getenv gives null for an unset variable, in which case the child gets no HOME entry from here.
  if (const char* home = std::getenv("HOME")) child.env["HOME"] = home;
  try {
    bus_ = std::make_unique<BusSide>(std::move(child), transcript_);
  } catch (const std::exception& e) {
    // A connector that cannot be launched becomes an ordinary failed check. bus_ is still null
    // then, so stop() has nothing to close.
    return check(false, "connector started", e.what());
  }
  transcript_.note("connector " + options_.connector.string() + " started, pid " +
                   std::to_string(bus_->child().pid()));
  // One active chain for the connector to find when it asks; idleNotice() later swaps this list
  // for one with the chain finished.
  bus_->setChains({{"chains", json::array({{{"id", "c-demo"}, {"status", "active"}}})}});
  bus_->setRelayHandler(answerRelayed);

  const bool hello = cloud_->host().waitUntil([&] { return bus_->helloAnswered(); }, kStepWait);
  // A missing hello is counted but does not end the tour. A missing registration does, since
  // nearly every later step needs the cloud link.
  check(hello, "the connector said hello on the bus and got its answer");
  const bool registered =
      cloud_->host().waitUntil([&] { return cloud_->goodRegistrations() >= 1; }, kStepWait);
  const auto handshakes = cloud_->host().handshakes();
  if (!check(registered, "the connector dialled the cloud host and registered",
             handshakes.empty() ? "no handshake" : "X-Host-Token and register token match")) {
    return false;
  }
  const bool tools =
      cloud_->host().waitUntil([&] { return bus_->toolsRegistered() > 0; }, kStepWait);
  // Thirteen is also the number of kb.* methods in the table of KnowledgeBase::answer(); adding or
  // dropping a tool means changing this number as well.
  check(tools && bus_->toolsRegistered() == 13, "knowledge-base tools registered on the bus",
        std::to_string(bus_->toolsRegistered()) + " tools");

  // Short idle settings and the upload service: what an agent host sends at start-up.
  bus_->send({{"jsonrpc", "2.0"},
              {"id", "cfg-1"},
              {"kind", "REQUEST"},
              {"method", "system.config_update"},
              {"params",
               {{"idle_threshold_seconds", 1},
                {"check_interval_seconds", 1},
                {"upload_url", uploads_->url()},
                {"upload_password", password_}}}});
  // The reply to cfg-1 is not looked at; the connector's own log line serves as the proof, which
  // ties this check to the exact wording of that line. A failure here is counted, yet the tour
  // goes on.
  check(bus_->child().waitForLog("msg=\"config updated\"", kStepWait), "configuration applied",
        "idle 1 s / poll 1 s, upload_url set");
  return true;
}

void Demo::pingPong() {
  transcript_.heading("heartbeat: the cloud host pings, the connector answers");
  cloudMark_ = cloud_->host().messageCount();
  // A ping carries no request id, so roundTrip() cannot time it. The difference is taken by hand
  // from this reading to the pong's arrival time, which comes from the same clock.
  const auto sent = Clock::now();
  cloud_->send({{"kind", "ping"}, {"ts", unixSeconds()}});
  auto pong = awaitCloud(CloudHost::kindIs("pong"));
  if (pong)
    latency("ping → pong", std::chrono::duration_cast<std::chrono::microseconds>(pong->at - sent));
  check(pong.has_value(), "pong came back");
}

void Demo::relayToBus() {
  transcript_.heading("relay: a cloud request reaches the agent and the answer goes back");
  auto ok = cloudRequest("chains.send",
                         {{"chain_id", "c-demo"}, {"text", "Summarise the aeration notes"}},
                         "cloud → bus relay (chains.send)");
  // cloudRequest() has waited for the response, so the last relayed request is the one just sent.
  // The check also runs without a response, which tells a request lost on the way in from an
  // answer lost on the way back.
  const auto relayed = bus_->relayed();
  check(!relayed.empty() && relayed.back().method() == "send",
        "\"chains.send\" reached the bus as \"send\"");
  if (ok) {
    // "accepted" is set by answerRelayed(), so finding it here shows that the agent's result made
    // the whole way back.
    check(ok->value("status", "") == "ok" && (*ok)["result"].value("accepted", false),
          "the agent's result came back with status ok", summaryOf(Link::cloud, *ok, 60));
  }
  // answerRelayed() refuses every cancel with NOT_FOUND; what is tested is that the code survives
  // the trip and the status turns to "error".
  auto refused = cloudRequest("chain.cancel", {{"chain_id", "nope"}}, "cloud → bus relay (error)");
  if (refused) {
    check(refused->value("status", "") == "error" &&
              (*refused)["error"].value("code", "") == "NOT_FOUND",
          "the agent's error came back with status error", summaryOf(Link::cloud, *refused, 60));
  }
}

void Demo::eventToCloud() {
  transcript_.heading("events: a bus event goes on to the cloud host unchanged");
  cloudMark_ = cloud_->host().messageCount();
  // An event has no id and gets no reply, so the step can only watch for it at the other end.
  bus_->send({{"jsonrpc", "2.0"},
              {"kind", "EVENT"},
              {"method", "agent.status"},
              {"params", {{"state", "thinking"}, {"chain_id", "c-demo"}}}});
  auto event = awaitCloud([](const CloudHost::Message& m) {
    return m.kind() == "event" && m.json().value("method", "") == "agent.status";
  });
  // The whole params object is compared, so an added, dropped or altered key fails the check.
  check(event && event->json()["params"] == json{{"state", "thinking"}, {"chain_id", "c-demo"}},
        "\"agent.status\" arrived with its params");
}

void Demo::inboundFile() {
  transcript_.heading(
      "inbound file: the cloud host sends a file inline, the agent reads it from disk");
  // The file lands in /tmp/uploads, a folder shared by all runs, and the process id keeps two runs
  // at the same time from using one name.
  const std::string name = "devhost-note-" + std::to_string(::getpid()) + ".txt";
  const std::string bytes = "Notes from the cloud: check the blower schedule.\n";
  auto response = cloudRequest(
      "perception.route",
      {{"message", "Please look at the attached note"},
       {"attachments",
        {{{"file_name", name}, {"base64", encodeBase64(bytes)}, {"mime_type", "text/plain"}}}}},
      "cloud → bus relay (perception.route)");
  const auto relayed = bus_->relayed();
  // Guarded by the method name: if the route request did not reach the bus, the last relayed
  // request belongs to an earlier step and must not be searched for a file.
  const std::string savedAt = !relayed.empty() && relayed.back().method() == "perception.route"
                                  ? savedFileOf(relayed.back())
                                  : std::string();
  const std::string onDisk = savedAt.empty() ? std::string() : readFile(savedAt);
  check(savedAt == "/tmp/uploads/" + name && onDisk == bytes,
        "the bus got a file part instead of base64, and the file holds the bytes sent", savedAt);
  // This file lies outside the scratch folder, so the destructor of ScratchDir would leave it
  // behind.
  if (!savedAt.empty()) std::filesystem::remove(savedAt);
  check(response && response->value("status", "") == "ok", "the route was answered");
}

void Demo::fileDownload() {
  transcript_.heading("file.download: the cloud host fetches a local file");
  const auto path = scratch_.path() / "report.txt";
  const std::string bytes = "Weekly report: COD 42 mg/L, BOD5 8 mg/L, all within limits.\n";
  writeFile(path, bytes);
  auto response = cloudRequest("file.download", {{"file_path", path.string()}},
                               "file.download (answered by the connector)");
  // cloudRequest() has already counted the failure, and without a response there is nothing to
  // compare.
  if (!response) return;
  const json result = response->value("result", json::object());
  auto decoded = decodeBase64(result.value("base64", ""));
  // The bytes are compared after decoding, so the check covers the content and not merely that
  // some base64 arrived.
  check(response->value("status", "") == "ok" && decoded && *decoded == bytes &&
            result.value("file_name", "") == "report.txt",
        "the file came back whole, in base64", std::to_string(result.value("size", 0)) + " bytes");
  // The counterpart of the first download: the path is outside /tmp and the expected outcome is an
  // error, so a success would fail the check.
  auto refused =
      cloudRequest("file.download", {{"file_path", "/etc/passwd"}}, "file.download (refused)");
  check(refused && refused->value("status", "") == "error",
        "a file outside the allowed roots is refused",
        refused ? (*refused)["error"].value("message", "") : "");
}

void Demo::kbToolCalls() {
  transcript_.heading("knowledge base: the agent calls tools, the cloud host answers");
  auto search = busRequest(
      "tool.execute",
      {{"name", "talvo_kb_search"}, {"args", {{"query", "aeration oxygen"}, {"top_k", 3}}}},
      "bus → cloud tool call (talvo_kb_search)");
  if (search) {
    const json result = search->json.value("result", json::object());
    // A failed call may carry no data. It then counts as no hits and fails the check below, and
    // hits[0] is not touched.
    const json hits =
        result.contains("data") ? result["data"].value("results", json::array()) : json::array();
    check(result.value("success", false) && !hits.empty(), "talvo_kb_search found paragraphs",
          std::to_string(hits.size()) + " hits, best in " +
              (hits.empty() ? std::string("-") : hits[0]["doc_info"].value("name", "")));
  }
  const auto dir = scratch_.path() / "kb";
  // Document 104 is the one sample document that has a file. Unlike "outbox", the "kb" folder is
  // not created here; the connector is left to do that.
  auto download = busRequest(
      "tool.execute",
      {{"name", "talvo_kb_download_file"}, {"args", {{"doc_id", 104}, {"dir", dir.string()}}}},
      "bus → cloud tool call (talvo_kb_download_file)");
  if (download) {
    const json result = download->json.value("result", json::object());
    const json data = result.value("data", json::object());
    const std::string path = data.is_object() ? data.value("path", "") : "";
    // The saved file is compared with the knowledge base's own bytes, which covers the way through
    // base64 and the disk.
    check(result.value("success", false) && !path.empty() &&
              readFile(path) == cloud_->knowledgeBase().downloadable().file,
          "talvo_kb_download_file saved the file under /tmp", path);
  }
  const auto answers = cloud_->kbAnswers();
  // The two calls ran one after the other, so the last two answers must be these, in this order.
  // Another call added in between would break the test.
  check(answers.size() >= 2 && answers[answers.size() - 2].first == "kb.search" &&
            answers.back().first == "kb.download_file",
        "the cloud host answered kb.search and kb.download_file");
}

void Demo::transmission() {
  transcript_.heading("transmission: the agent sends a message with an attachment");
  const auto attachment = scratch_.path() / "outbox" / "summary.csv";
  const std::string bytes = "stage,energy_share\naeration,0.52\npumping,0.18\nsludge,0.12\n";
  writeFile(attachment, bytes);
  // Set before the bus request, because the event may reach the cloud host before the bus gets its
  // reply; the wait for it starts only after that reply.
  cloudMark_ = cloud_->host().messageCount();
  const json parts = json::array({json{{"type", "text"}, {"text", "Here is the energy summary."}},
                                  json{{"type", "file"},
                                       {"file_path", attachment.string()},
                                       {"file_name", "summary.csv"},
                                       {"mime_type", "text/csv"}}});
  auto reply =
      busRequest("transmission.send", json{{"to", "chat-42"}, {"message", json{{"parts", parts}}}},
                 "bus → cloud transmission (with its upload)");
  auto event = awaitCloud([](const CloudHost::Message& m) {
    return m.kind() == "event" && m.json().value("topic", "") == "transmission";
  });
  const auto uploads = uploads_->uploads();
  const bool uploaded = !uploads.empty() && uploads.back().accepted;
  // uploads.back() is read only behind "uploaded", which is false for an empty list.
  check(uploaded && readFile(uploads_->folder() / uploads.back().storedAs) == bytes,
        "the upload service got the file with the right password",
        uploaded ? uploads.back().storedAs : "no upload");
  if (event) {
    const json files = event->json()["data"].value("files", json::array());
    const std::string cdn = files.empty() ? "" : files[0].value("cdn_url", "");
    // The address in the event must be the one the upload service issued for this very file, which
    // ties the two halves of the step together.
    check(uploaded && cdn == uploads.back().cdnUrl,
          "the transmission event lists the file by its cdn_url", cdn);
  } else {
    check(false, "the transmission event reached the cloud host");
  }
  // Checked last and apart from the event, so a delivery without a confirmation can be told from a
  // confirmation without a delivery.
  check(reply && reply->kind() == "RESPONSE" && reply->json["result"].value("success", false),
        "the bus was told the message went out");
}

void Demo::stream() {
  transcript_.heading("model stream: deltas of three chains, batched per 50 ms tick");
  // Deltas delivered before the subscriptions exist could be missed. If the first wait times out,
  // && skips the second.
  const bool subscribed = bus_->waitSubscribed("brain.llm.stream", kStreamSubscribeWait) &&
                          bus_->waitSubscribed("brain.llm.start", kStepWait);
  check(subscribed, "the connector subscribed to brain.llm.stream and brain.llm.start");
  cloudMark_ = cloud_->host().messageCount();

  // The map iterates by key, so each round goes c-chat, c-code, c-plan whatever the order written
  // here. The scripts have 4, 5 and 5 pieces, 14 in all, and each is sent in two halves: 28
  // deltas.
  const std::map<std::string, std::vector<std::string>> script = {
      {"c-plan", {"Aeration ", "takes about ", "half of ", "the plant's ", "electricity."}},
      {"c-code", {"def ", "blower_setpoint", "(do):\n", "    return ", "2.0"}},
      {"c-chat", {"Sure", " — ", "here is ", "the summary."}},
  };
  std::map<std::string, std::string> sent;
  bus_->deliver("brain.llm.start", {{"chain_id", "c-plan"}, {"model", "demo-model"}});
  size_t deltas = 0;
  // Five is the length of the longest script. A chain with more pieces would need a higher bound,
  // or its last piece and its done flag would not be sent.
  for (size_t round = 0; round < 5; ++round) {
    for (const auto& [chain, pieces] : script) {
      if (round >= pieces.size()) continue;
      // Each piece goes as two deltas written back to back, which meet in one tick however
      // slow the machine, so that the batching always shows.
      const std::string& piece = pieces[round];
      // The cut moves forward past UTF-8 continuation bytes, so that neither half holds part of a
      // character. For " — ", five bytes long, it starts at 2, inside the dash, and moves to 4,
      // giving " —" and " ".
      size_t cut = piece.size() / 2;
      while (cut < piece.size() && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) ++cut;
      const std::string parts[2] = {piece.substr(0, cut), piece.substr(cut)};
      for (size_t i = 0; i < 2; ++i) {
        json data = {{"chain_id", chain}, {"content", parts[i]}};
        // Sent once, beside the content. It is not added to the expected text, which covers
        // content alone.
        if (chain == "c-plan" && round == 1 && i == 0) {
          data["reasoning"] = "User asked for energy figures. ";
        }
        // Only the second half of a chain's last piece carries done, so no content follows the end
        // mark.
        if (round + 1 == pieces.size() && i == 1) {
          data["done"] = true;
          data["finish_reason"] = "stop";
        }
        sent[chain] += parts[i];
        bus_->deliver("brain.llm.stream", data);
        ++deltas;
      }
    }
    // Five pauses stretch the stream over at least 125 ms, so it spans more than one 50 ms tick
    // and is not gathered into a single batch.
    std::this_thread::sleep_for(25ms);
  }

  // Counts final frames over the host's whole history, without the mark; no earlier step streams
  // anything. Three is the number of chains in the script.
  const bool allDone = cloud_->host().waitUntil(
      [&] {
        return cloud_->host()
                   .messagesWhere([&](const CloudHost::Message& m) {
                     return m.json().value("topic", "") == "brain.stream" &&
                            m.json()["data"].value("done", false);
                   })
                   .size() >= 3;
      },
      kStepWait);
  check(allDone, "each chain's final frame arrived");

  std::map<std::string, std::string> joined;
  size_t frames = 0;
  bool startFirst = false;
  bool sawPlan = false;
  const auto messages = cloud_->host().messages();
  for (size_t i = cloudMark_; i < messages.size(); ++i) {
    const json message = messages[i].json();
    if (!message.is_object() || message.value("kind", "") != "event") continue;
    const std::string topic = message.value("topic", "");
    // Looks at whether a c-plan frame has been seen by now. If no start event arrives, startFirst
    // keeps its false and the check fails.
    if (topic == "brain.llm.start") startFirst = !sawPlan;
    if (topic != "brain.stream") continue;
    const json& data = message["data"];
    const std::string chain = data.value("chain_id", "");
    // Frames of other chains would spoil both the joined texts and the count that is compared with
    // the deltas.
    if (!script.count(chain)) continue;
    if (chain == "c-plan") sawPlan = true;
    joined[chain] += data.value("delta", "");
    ++frames;
  }
  check(startFirst, "brain.llm.start came before the chain's first stream frame");
  bool same = true;
  for (const auto& [chain, text] : sent) {
    // joined[chain] creates an empty text for a chain that sent nothing, so a chain that went
    // missing counts as a mismatch.
    same = same && joined[chain] == text;
    // Line breaks are replaced in a copy, for display on one line; the comparison above uses the
    // text as it came.
    std::string shown = joined[chain];
    for (auto& c : shown) {
      if (c == '\n') c = ' ';
    }
    transcript_.note(chain + " joined: \"" + shown + "\"");
  }
  check(same, "the joined deltas equal what the agent streamed");
  check(frames < deltas, "deltas were batched",
        std::to_string(deltas) + " deltas → " + std::to_string(frames) + " frames");
}

void Demo::redial() {
  transcript_.heading("redial: the cloud host drops the link, the connector dials again");
  // Taken before the drop, so that only a registration made afterwards can satisfy the wait.
  const size_t before = cloud_->goodRegistrations();
  cloud_->host().drop();
  transcript_.note("cloud host reset the TCP connection");
  const auto dropped = Clock::now();
  const bool again =
      cloud_->host().waitUntil([&] { return cloud_->goodRegistrations() > before; }, kStepWait);
  // The time shown includes whatever pause the connector makes before it dials, not just the
  // handshake.
  check(again, "the connector dialled again and registered",
        again ? "after " + millisText(std::chrono::duration_cast<std::chrono::microseconds>(
                               Clock::now() - dropped))
              : "");
  // Without a new link the request could only time out and add a second failure for the same
  // cause.
  if (again) {
    auto response = cloudRequest("chains.status", {{"chain_id", "c-demo"}},
                                 "cloud → bus relay after the redial");
    check(response && response->value("status", "") == "ok", "requests flow over the new link");
  }
}

void Demo::idleNotice() {
  transcript_.heading("idle: no chain is active any more, the cloud host is told once");
  bus_->setChains({{"chains", json::array({{{"id", "c-demo"}, {"status", "finished"}}})}});
  transcript_.note(
      "waiting for the idle monitor: its first poll comes 30 s after start (its default "
      "interval), then every configured second");
  // Zero searches the host's whole history, so a notice that came in before this point is found
  // too.
  cloudMark_ = 0;
  auto idle = awaitCloud(
      [](const CloudHost::Message& m) {
        return m.kind() == "event" && m.json().value("topic", "") == "instance.idle";
      },
      kIdleWait);
  if (!idle) {
    check(false, "instance.idle arrived");
    return;
  }
  const json data = idle->json()["data"];
  // The threshold must be the one second set in start(); the default of -1 makes an absent field
  // fail. The final "Z" marks the time as UTC.
  check(data.value("threshold", -1) == 1 && data.value("idle_since", "").ends_with("Z"),
        "instance.idle arrived with the configured threshold",
        "idle since " + data.value("idle_since", "") + ", after " +
            std::to_string(bus_->chainListCalls()) + " chain.list polls");
}

void Demo::stop() {
  // start() may have failed before the connector was launched.
  if (!bus_) return;
  transcript_.heading("stop: the bus closes the connector's standard input");
  bus_->closeConnectorInput();
  // An exit that does not come in time gives an empty status, which fails the check instead of
  // blocking the demo.
  auto status = bus_->child().waitExit(kExitWait);
  check(status && status->cleanZero(), "the connector ended with status 0");
  // Placed after the exit check, so that a bad exit also brings out the log, even when it was not
  // asked for.
  if (options_.showLog || failed_ > 0) {
    out_ << "\n── the connector's log (standard error)\n" << bus_->child().logText();
  }
}

void Demo::summary() {
  transcript_.heading("summary");
  const auto traffic = transcript_.traffic();
  // A link and direction without traffic may have no entry, and at() would throw for it; it is
  // shown as zeros instead.
  for (Link link : {Link::bus, Link::cloud, Link::upload}) {
    auto in = traffic.count({link, Direction::toConnector})
                  ? traffic.at({link, Direction::toConnector})
                  : TrafficCount{};
    auto out = traffic.count({link, Direction::fromConnector})
                   ? traffic.at({link, Direction::fromConnector})
                   : TrafficCount{};
    char line[160];
    std::snprintf(line, sizeof line,
                  "  %-6s  to the connector: %4zu messages %10s   from it: %4zu messages %10s",
                  linkName(link), in.messages, bytesText(in.bytes).c_str(), out.messages,
                  bytesText(out.bytes).c_str());
    out_ << line << '\n';
  }
  out_ << "  round trips:\n";
  for (const auto& [what, us] : latencies_) {
    out_ << "    " << padToColumns(what, 50) << millisText(us) << '\n';
  }
  out_ << "  checks: " << passed_ << " passed, " << failed_ << " failed\n";
  out_ << (failed_ == 0 ? "demo OK\n" : "demo FAILED\n");
  out_.flush();
}

}  // namespace

// The Demo lives on this stack frame, so its peers and scratch folder are gone when the call
// returns. If the scratch folder cannot be made, the exception passes to the caller.
int runDemo(const DemoOptions& options, std::ostream& out) {
  Demo demo(options, out);
  return demo.run();
}

}  // namespace orvane::devhost
