// Tool calls carried to a fake cloud host and answered on the bus.
#include "kb/kb_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/link_fixture.h"
#include "common/async/task.h"
#include "common/text/base64.h"
#include "kb/download_fixture.h"
#include "support/frame_io.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

json failure(const std::string& error) {
  return {{"success", false}, {"error", error}};
}

class KbToolExecution : public CloudLinkTest {
 protected:
  KbToolExecution() {
    timings().readDeadline = 5s;  // no redial in the middle of a test unless it asks for one
    // Shorter than the 3s that resultOf() waits, so a call the host leaves unanswered shows up as
    // a timeout result and not as a missing answer.
    settings.callLimit = 2s;
    settings.downloads.defaultDir = downloads / "kb_downloads";
    settings.downloads.recordSaved = [this](const std::string& path, const FileStamp&) {
      recorded.push_back(path);
    };
  }

  void connect() {
    auto& fake = startCloudHost({.autoPong = true});
    configure(fake.url(), "kb-token");
    startCloudLoop();
    ASSERT_TRUE(fake.waitForConnection(1)) << logText();
    ASSERT_TRUE(pumpUntil([&] { return bridge_.cloud.connection() != nullptr; })) << logText();
  }

  // Starts one call as the bus request handler does.
  void execute(const std::string& name, std::optional<json> args, const std::string& id) {
    // Returns without waiting for the result, so a test can have several calls open and answer
    // them in an order of its choice.
    spawnTask(io_.get_executor(), "kb tool execution",
              executeKbTool(bridge_.bus, bridge_.cloud, bridge_.kbDownloadWorker,
                            ExecutionRequest{name, std::move(args)}, id, settings));
  }

  // The `index`-th knowledge-base request the cloud host received, waiting for it.
  json kbRequest(size_t index = 0) {
    json found;
    cloudHost().waitUntil([&] {
      const auto requests = cloudHost().messagesWhere(FakeCloudHost::kindIs("request"));
      if (requests.size() <= index) return false;
      found = requests[index].json();
      return true;
    });
    return found;
  }

  void respond(const json& request, json response) {
    response["kind"] = "response";
    response["request_id"] = request.value("request_id", "");
    ASSERT_TRUE(cloudHost().sendJson(response));
  }

  // The bus's answer under `id`, waiting for it.
  std::optional<Envelope> answer(const std::string& id, std::chrono::milliseconds limit = 3s) {
    std::optional<Envelope> found;
    // The outcome of the wait is not checked here: an empty optional tells the caller that no
    // answer came.
    pumpUntil(
        [&] {
          for (auto& frame : bus_.frames()) {
            if (frame.ID == id) found = frame;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  // ADD_FAILURE is used because ASSERT macros need a function returning void. The null returned
  // then makes the caller's comparison fail too.
  json resultOf(const std::string& id, std::chrono::milliseconds limit = 3s) {
    auto reply = answer(id, limit);
    if (!reply) {
      ADD_FAILURE() << "no answer for " << id;
      return nullptr;
    }
    return reply->Result.parse().value();
  }

  // Calls `name` and answers its request with `response`; the result the bus got.
  json callAnswered(const std::string& name, json response, std::optional<json> args = {}) {
    // The counter gives both the bus id and the request's index: the second call is "call-2" and
    // reads request 1. This holds only while each call in the test goes through here and sends
    // exactly one request.
    const std::string id = "call-" + std::to_string(++calls);
    execute(name, std::move(args), id);
    respond(kbRequest(calls - 1), std::move(response));
    return resultOf(id);
  }

  KbSettings settings;
  TmpRootDir downloads;
  // Paths handed to recordSaved, in the order of saving.
  std::vector<std::string> recorded;
  size_t calls = 0;
};

TEST_F(KbToolExecution, SendsTheRequestAndAnswersTheBusWithTheCloudHostsObject) {
  connect();
  execute("talvo_kb_search", std::nullopt, "call-1");
  const json request = kbRequest();
  EXPECT_EQ(request["kind"], "request");
  EXPECT_EQ(request["method"], "kb.search");
  EXPECT_EQ(request["params"], json::object());
  EXPECT_THAT(request["request_id"].get<std::string>(), StartsWith("kb-"));
  EXPECT_FALSE(request.contains("ts"));
  EXPECT_TRUE(bridge_.cloud.callWaits(request["request_id"]));

  const json hits = {{"hits", {{{"doc_id", 3}, {"text", "<废水>"}}}}, {"total", 1}};
  respond(request, {{"status", "ok"}, {"result", hits}});
  const auto reply = answer("call-1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(encodeEnvelope(*reply),
            R"({"jsonrpc":"2.0","id":"call-1","kind":"RESPONSE","result":)" +
                orvane::json::dump(hits) + "}");
  EXPECT_EQ(bridge_.cloud.callsWaiting(), 0u);
}

TEST_F(KbToolExecution, PassesTheAgentsArgumentsAsTheyCame) {
  connect();
  const json args = {{"query", "工艺"}, {"folders", {{{"id", 2}, {"folder_type", "industry"}}}}};
  // The host's method differs from the tool name: talvo_kb_unified_search is sent as
  // kb.unified_search.
  execute("talvo_kb_unified_search", args, "call-1");
  const json request = kbRequest();
  EXPECT_EQ(request["method"], "kb.unified_search");
  EXPECT_EQ(request["params"], args);
  respond(request, {{"status", "ok"}, {"result", {{"hits", json::array()}}}});
  EXPECT_EQ(resultOf("call-1"), (json{{"hits", json::array()}}));
}

TEST_F(KbToolExecution, ShapesEveryFormOfTheCloudHostsAnswer) {
  connect();
  const json list = {1, "two"};
  EXPECT_EQ(callAnswered("talvo_kb_list_industries", {{"status", "ok"}, {"result", list}}),
            (json{{"success", true}, {"data", list}}));
  EXPECT_EQ(callAnswered("talvo_kb_list_industries", {{"status", "ok"}}),
            (json{{"success", true}, {"data", nullptr}}));
  EXPECT_EQ(callAnswered("talvo_kb_rename_doc",
                         {{"status", "error"}, {"error", {{"message", "x"}, {"code", 1}}}}),
            failure("x"));
  EXPECT_EQ(callAnswered("talvo_kb_rename_doc", {{"status", "error"}, {"error", {{"code", 1}}}}),
            failure(""));
  EXPECT_EQ(callAnswered("talvo_kb_rename_doc", {{"status", "error"}}), failure("unknown error"));
  EXPECT_EQ(bridge_.cloud.callsWaiting(), 0u);
}

TEST_F(KbToolExecution, UnknownNamesAreAnsweredWithoutAskingTheCloudHost) {
  connect();
  execute("foo", json{{"a", 1}}, "call-1");
  execute("", std::nullopt, "call-2");
  execute("say \"hi\"\n", std::nullopt, "call-3");
  EXPECT_EQ(resultOf("call-1"), failure(R"(unknown tool "foo")"));
  EXPECT_EQ(resultOf("call-2"), failure(R"(unknown tool "")"));
  EXPECT_EQ(resultOf("call-3"), failure(R"(unknown tool "say \"hi\"\n")"));
  pumpFor(50ms);
  EXPECT_TRUE(cloudHost().messagesWhere(FakeCloudHost::kindIs("request")).empty());
}

TEST_F(KbToolExecution, WithoutAConnectionEveryToolAnswersAtOnce) {
  execute("talvo_kb_search", json{{"query", "q"}}, "call-1");
  execute("talvo_kb_download_file", json{{"doc_id", 1}}, "call-2");
  ASSERT_TRUE(answer("call-2", 500ms));
  EXPECT_EQ(resultOf("call-1"), failure("host ws not connected: ws not connected"));
  EXPECT_EQ(resultOf("call-2"), failure("host ws not connected: ws not connected"));
  EXPECT_EQ(bridge_.cloud.callsWaiting(), 0u);
}

TEST_F(KbToolExecution, AFailedWriteOfTheRequestIsAFailure) {
  timings().writeLimit = 200ms;
  connect();
  // A cloud host that stops reading: a request larger than every socket buffer on the way
  // cannot be written within the write limit. Whether or not the host has a read under way
  // when it stops, which would take the first request whole, the second finds nobody reading.
  cloudHost().pauseReading();
  const json large{{"query", std::string(32 << 20, 'q')}};
  execute("talvo_kb_search", large, "call-0");
  execute("talvo_kb_search", large, "call-1");
  // Unoptimised, building and masking 32 MiB alone takes seconds on a busy machine.
  const json result = resultOf("call-1", 15s);
  EXPECT_EQ(result["success"], false);
  EXPECT_THAT(result["error"].get<std::string>(), StartsWith("host ws not connected: "));
  EXPECT_NE(result["error"], "host ws not connected: ws not connected");
  EXPECT_LE(bridge_.cloud.callsWaiting(), 1u) << "only a request that was written may still wait";
  cloudHost().resumeReading();
}

TEST_F(KbToolExecution, AResponseAfterTheLimitIsDropped) {
  connect();
  settings.callLimit = 100ms;
  execute("talvo_kb_search", json{{"query", "q"}}, "call-1");
  const json request = kbRequest();
  EXPECT_EQ(resultOf("call-1"), failure("kb request timed out (100ms)"));
  EXPECT_EQ(bridge_.cloud.callsWaiting(), 0u);

  respond(request, {{"status", "ok"}, {"result", {{"late", true}}}});
  pumpFor(100ms);
  EXPECT_EQ(bus_.frames().size(), 1u);
  EXPECT_TRUE(bridge_.cloud.connection()) << "the late response harms nothing";
}

TEST_F(KbToolExecution, AResponseOverALaterConnectionStillEndsTheCall) {
  connect();
  execute("talvo_kb_get_file_info", json{{"doc_id", 9}}, "call-1");
  const json request = kbRequest();
  ASSERT_TRUE(cloudHost().drop());
  ASSERT_TRUE(cloudHost().waitForConnection(2)) << logText();
  ASSERT_TRUE(pumpUntil([&] { return bridge_.cloud.connection() != nullptr; }));
  respond(request, {{"status", "ok"}, {"result", {{"name", "a.pdf"}}}});
  EXPECT_EQ(resultOf("call-1"), (json{{"name", "a.pdf"}}));
}

TEST_F(KbToolExecution, CallsWaitingTogetherKeepTheirOwnAnswers) {
  connect();
  execute("talvo_kb_search", json{{"query", "first"}}, "call-1");
  execute("talvo_kb_search", json{{"query", "second"}}, "call-2");
  const json first = kbRequest(0);
  const json second = kbRequest(1);
  ASSERT_NE(first["request_id"], second["request_id"]);
  // Answered in reverse order, each with the query from its own request, so matching by order of
  // arrival would swap the two results.
  respond(second, {{"status", "ok"}, {"result", {{"for", second["params"]["query"]}}}});
  respond(first, {{"status", "ok"}, {"result", {{"for", first["params"]["query"]}}}});
  EXPECT_EQ(resultOf("call-1"), (json{{"for", "first"}}));
  EXPECT_EQ(resultOf("call-2"), (json{{"for", "second"}}));
}

TEST_F(KbToolExecution, ADownloadIsSavedAndOnlyItsPathReported) {
  connect();
  const std::string dir = downloads / "papers";
  // The reported size 12.7 is cut to 12, while the output text counts the 8 decoded bytes of
  // "%PDF-1.7".
  const json cloudResult = {
      {"success", true},
      {"data",
       {{"base64", encodeBase64("%PDF-1.7")}, {"file_name", "reports/q1.pdf"}, {"size", 12.7}}}};
  const json result =
      callAnswered("talvo_kb_download_file", {{"status", "ok"}, {"result", cloudResult}},
                   json{{"doc_id", 4}, {"dir", " " + dir + " "}});
  const std::string path = dir + "/q1.pdf";
  EXPECT_EQ(result,
            (json{{"success", true},
                  {"output", "已下载到 " + path +
                                 " (8 bytes)。可用 pdftotext/pandoc/python 等工具处理该文件。"},
                  {"data", {{"path", path}, {"file_name", "q1.pdf"}, {"size", 12}}}}));
  EXPECT_EQ(readFile(path), "%PDF-1.7");
  // The file lies outside the default directory, so it is recorded on its own.
  EXPECT_EQ(recorded, std::vector<std::string>{path});
  // Trimming the spaces concerns only the local directory; the host gets the argument as the agent
  // wrote it.
  EXPECT_EQ(kbRequest()["params"], (json{{"doc_id", 4}, {"dir", " " + dir + " "}}));

  // A host-side failure comes back as the host wrote it.
  const json refused = {{"success", false}, {"error", "no permission"}};
  EXPECT_EQ(callAnswered("talvo_kb_download_file", {{"status", "ok"}, {"result", refused}}),
            refused);
}

}  // namespace
}  // namespace orvane::test
