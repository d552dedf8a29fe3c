// One cloud-host connection and the loop around it: greeting, routing of inbound messages,
// the read deadline, the heartbeat, redialling and the write path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_session.h"
#include "common/links/link_error.h"
#include "common/time/clock.h"
#include "link_fixture.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Kind = FakeCloudHost::MessageFilter;

constexpr char kToken[] = "tok-9f3a71c2";

class CloudSessionTest : public CloudLinkTest {
 protected:
  // Connects the cloud loop to a fresh fake host and waits until the connection is installed.
  FakeCloudHost& connect(FakeCloudHost::Options options = {}, std::string target = "/ws") {
    auto& fake = startCloudHost(options);
    configure(fake.url(target), kToken);
    startCloudLoop();
    EXPECT_TRUE(fake.waitForConnection(1)) << logText();
    EXPECT_TRUE(pumpUntil([&] { return bridge_.cloud.connection() != nullptr; })) << logText();
    return fake;
  }

  // Makes a call of the cloud host's that waits for its "response" and gives back its id,
  // once the request has reached the host.
  std::string waitingCall(std::chrono::milliseconds limit,
                          ReplyTable<json::LiftedValue>::Completion completion) {
    const size_t from = cloudHost().messageCount();
    bridge_.cloud.call("kb-", "kb.test", nlohmann::json::object(), limit, std::move(completion));
    auto request = cloudHost().waitForMessage(FakeCloudHost::kindIs("request"), 2s, from);
    EXPECT_TRUE(request) << logText();
    return request ? request->json().value("request_id", "") : "";
  }

  // Number of "pong" messages received by the host so far.
  size_t pongs() { return cloudHost().messagesWhere(FakeCloudHost::kindIs("pong")).size(); }
};

void expectTsNow(const nlohmann::json& message) {
  ASSERT_TRUE(message.contains("ts")) << message;
  ASSERT_TRUE(message["ts"].is_number_integer()) << message;
  EXPECT_NEAR(message["ts"].get<double>(), static_cast<double>(unixSeconds()), 5.0);
}

TEST_F(CloudSessionTest, GreetsWithTokenHeaderAndRegister) {
  auto& fake = connect({}, "/ws/v1?session=7&token=" + std::string(kToken));

  const auto handshakes = fake.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].header("X-Host-Token"), kToken);
  EXPECT_EQ(handshakes[0].target, "/ws/v1?session=7&token=" + std::string(kToken));

  auto reg = fake.waitForMessage(FakeCloudHost::kindIs("register"));
  ASSERT_TRUE(reg);
  EXPECT_FALSE(reg->binary);
  EXPECT_TRUE(reg->text.ends_with("}\n")) << reg->text;
  const auto message = reg->json();
  EXPECT_EQ(message["plugin"], "orvane-cloud-connector");
  expectTsNow(message);
  // The whole text, members in key order; the version is a fixed text, not the build's.
  EXPECT_EQ(reg->text, R"({"kind":"register","plugin":"orvane-cloud-connector","protocol":1,)"
                       R"("token":")" +
                           std::string(kToken) + R"(","ts":)" + message["ts"].dump() +
                           R"(,"version":"0.1.0"})" + "\n");
}

TEST_F(CloudSessionTest, ConnectedRecordShowsHostAndPathOnly) {
  auto& fake = connect({}, "/ws/v1?session=7&token=" + std::string(kToken));
  const auto records = logRecords("host ws connected");
  ASSERT_EQ(records.size(), 1u) << logText();
  const std::string want = "url=127.0.0.1:" + std::to_string(fake.port()) + "/ws/v1";
  EXPECT_THAT(records[0], HasSubstr(want + "\n"));
  EXPECT_THAT(records[0], Not(HasSubstr("session")));
  EXPECT_THAT(records[0], Not(HasSubstr("ws://")));
}

TEST_F(CloudSessionTest, AnswersPingWithPong) {
  auto& fake = connect();
  const size_t from = fake.messageCount();
  ASSERT_TRUE(fake.sendText(R"({"kind":"ping"})"));
  auto pong = fake.waitForMessage(FakeCloudHost::kindIs("pong"), 2s, from);
  ASSERT_TRUE(pong) << logText();
  EXPECT_TRUE(pong->text.ends_with("}\n"));
  const auto message = pong->json();
  EXPECT_EQ(message.size(), 2u) << message;
  expectTsNow(message);
}

TEST_F(CloudSessionTest, ResponseReachesItsWaiterOnce) {
  timings().readDeadline = 5s;
  auto& fake = connect();
  // Held by the completion too: should a step below fail, the table's deadline still calls
  // it from the teardown.
  auto answers = std::make_shared<std::vector<Result<json::LiftedValue>>>();
  auto& got = *answers;
  const std::string id =
      waitingCall(2s, [answers](Result<json::LiftedValue> r) { answers->push_back(r); });

  ASSERT_TRUE(fake.sendText(R"({"kind":"response","request_id":")" + id +
                            R"(","status":"ok","result":{"n":1},"extra":[true]})"));
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); })) << "no response delivered";
  ASSERT_TRUE(got[0]) << got[0].error().text();
  EXPECT_EQ(got[0]->tree,
            nlohmann::json::parse(R"({"kind":"response","request_id":")" + id +
                                  R"(","status":"ok","result":{"n":1},"extra":[true]})"));
  EXPECT_FALSE(bridge_.cloud.callWaits(id));

  // The entry is gone: a second response for the id goes nowhere, and the link goes on.
  const size_t from = fake.messageCount();
  ASSERT_TRUE(fake.sendText(R"({"kind":"response","request_id":")" + id + R"(","status":"ok"})"));
  ASSERT_TRUE(fake.sendText(R"({"kind":"ping"})"));
  ASSERT_TRUE(fake.waitForMessage(FakeCloudHost::kindIs("pong"), 2s, from));
  pumpFor(50ms);
  EXPECT_EQ(got.size(), 1u) << "a second response was delivered";
  EXPECT_EQ(fake.connectionCount(), 1u);
}

TEST_F(CloudSessionTest, ResponseForAnotherIdLeavesTheWaiterAlone) {
  timings().readDeadline = 5s;
  auto& fake = connect();
  // Held by the completion too, which the table may call after a failed step.
  auto calls = std::make_shared<size_t>(0);
  const size_t& answers = *calls;
  const std::string id = waitingCall(5s, [calls](Result<json::LiftedValue>) { ++*calls; });
  const size_t from = fake.messageCount();
  ASSERT_TRUE(
      fake.sendText(R"({"kind":"response","request_id":")" + id + R"(-other","status":"ok"})"));
  ASSERT_TRUE(fake.sendText(R"({"kind":"response","status":"ok"})"));
  ASSERT_TRUE(fake.sendText(R"({"kind":"ping"})"));
  ASSERT_TRUE(fake.waitForMessage(FakeCloudHost::kindIs("pong"), 2s, from));
  pumpFor(50ms);
  EXPECT_EQ(answers, 0u);
  EXPECT_TRUE(bridge_.cloud.callWaits(id));
  // Its own id ends it.
  ASSERT_TRUE(fake.sendText(R"({"kind":"response","request_id":")" + id + R"(","status":"ok"})"));
  EXPECT_TRUE(pumpUntil([&] { return answers == 1; }));
  EXPECT_FALSE(bridge_.cloud.callWaits(id));
}

// A large message is decided off the loop, the one after it only once it is: messages are
// handed on in the order they came, and a file's text stays in the message its waiter gets.
TEST_F(CloudSessionTest, ALargeMessageIsDecidedAsideAndInItsTurn) {
  timings().readDeadline = 5s;
  auto& fake = connect();
  auto answers = std::make_shared<std::vector<std::pair<std::string, json::LiftedValue>>>();
  const auto& got = *answers;
  std::vector<std::string> ids;
  for (const char* name : {"big", "small"}) {
    ids.push_back(waitingCall(5s, [answers, name](Result<json::LiftedValue> r) {
      if (r) answers->emplace_back(name, std::move(*r));
    }));
  }
  const std::string base64(bridge_.cloud.decidedAside, 'A');
  const std::string big = R"({"kind":"response","request_id":")" + ids[0] +
                          R"(","result":{"data":{"base64":")" + base64 + R"("}}})";
  ASSERT_TRUE(fake.sendText(big));
  ASSERT_TRUE(fake.sendText(R"({"kind":"response","request_id":")" + ids[1] + R"("})"));
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }, 10s)) << logText();
  EXPECT_EQ(got[0].first, "big");
  EXPECT_EQ(got[1].first, "small");
  const json::LiftedValue& lifted = got[0].second;
  ASSERT_TRUE(lifted.lifted);
  EXPECT_TRUE(lifted.lifted->holds(lifted.tree["result"]["data"]["base64"]));
  EXPECT_EQ(lifted.dump(), big);
}

// Inbound messages that leave the connection up, and how many pongs each earns.
struct KeptMessage {
  std::string name;
  std::string text;
  bool binary;
  size_t pongs;
};

class CloudSessionKeeps : public CloudSessionTest,
                          public ::testing::WithParamInterface<KeptMessage> {};

TEST_P(CloudSessionKeeps, ConnectionStaysUp) {
  timings().readDeadline = 5s;
  timings().pingPeriod = 10s;
  auto& fake = connect();
  const auto& param = GetParam();
  ASSERT_TRUE(param.binary ? fake.sendBinary(param.text) : fake.sendText(param.text));
  ASSERT_TRUE(fake.sendText(R"({"kind":"ping"})"));  // a probe behind it

  ASSERT_TRUE(fake.waitUntil([&] { return pongs() >= param.pongs + 1; }, 2s)) << logText();
  pumpFor(50ms);
  EXPECT_EQ(pongs(), param.pongs + 1);
  EXPECT_EQ(fake.connectionCount(), 1u);
  EXPECT_EQ(fake.endedCount(), 0u);
  EXPECT_TRUE(logRecords("host ws disconnected, reconnecting immediately").empty()) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudSessionKeeps,
    ::testing::Values(
        KeptMessage{"Null", "null", false, 0}, KeptMessage{"EmptyObject", "{}", false, 0},
        KeptMessage{"KindCaseDiffers", R"({"kind":"PING"})", false, 0},
        KeptMessage{"KindNotText", R"({"kind":1})", false, 0},
        KeptMessage{"Pong", R"({"kind":"pong","ts":1})", false, 0},
        KeptMessage{"OnlyFirstValueRead", R"({"kind":"ping"} {"kind":"ping"} ]])", false, 1},
        KeptMessage{"BinaryPing", R"({"kind":"ping"})", true, 1},
        KeptMessage{"ResponseNobodyWaitsFor", R"({"kind":"response","request_id":"x"})", false, 0}),
    [](const auto& info) { return info.param.name; });

// Inbound messages that end the connection; the loop then redials after its pause.
struct FatalMessage {
  std::string name;
  std::string text;
};

class CloudSessionEnds : public CloudSessionTest,
                         public ::testing::WithParamInterface<FatalMessage> {};

TEST_P(CloudSessionEnds, ConnectionEndsAndLoopRedials) {
  timings().readDeadline = 5s;
  auto& fake = connect();
  ASSERT_TRUE(fake.sendText(GetParam().text));
  ASSERT_TRUE(fake.waitForEnded(1, 2s)) << logText();
  ASSERT_TRUE(fake.waitForConnection(2, 2s)) << logText();

  const auto warnings = logRecords("host ws disconnected, reconnecting immediately");
  ASSERT_GE(warnings.size(), 1u) << logText();
  EXPECT_THAT(warnings[0], HasSubstr("level=WARN"));
  EXPECT_THAT(warnings[0], HasSubstr(" err="));

  const auto connections = fake.connections();
  const auto gap = connections[1].opened - *connections[0].ended;
  EXPECT_GE(gap, 20ms) << "redialled without the pause";
}

INSTANTIATE_TEST_SUITE_P(Table, CloudSessionEnds,
                         ::testing::Values(FatalMessage{"Array", "[1,2]"},
                                           FatalMessage{"Number", "42"},
                                           FatalMessage{"Text", R"("ping")"},
                                           FatalMessage{"InvalidJson", R"({"kind":)"},
                                           FatalMessage{"Empty", ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CloudSessionTest, DropAndCloseFrameBothLeadToRedial) {
  // The close frame must be what ends the second link: with the short deadline, a loaded
  // machine could let it expire mid-handshake, and the fake host serves one link at a time.
  timings().readDeadline = 5s;
  auto& fake = connect({.autoPong = true});
  ASSERT_TRUE(fake.drop());
  ASSERT_TRUE(fake.waitForConnection(2, 5s)) << logText();
  ASSERT_TRUE(fake.close(1001));
  ASSERT_TRUE(fake.waitForConnection(3, 5s)) << logText();
  EXPECT_EQ(logRecords("host ws disconnected, reconnecting immediately").size(), 2u) << logText();
  EXPECT_EQ(fake.handshakes().size(), 3u);
}

TEST_F(CloudSessionTest, ReadDeadlineEndsSilentConnection) {
  timings().pingPeriod = 10s;
  auto& fake = connect();
  ASSERT_TRUE(fake.waitForEnded(1, 3s)) << logText();
  const auto first = fake.connections()[0];
  const auto lasted = *first.ended - first.opened;
  EXPECT_GE(lasted, 250ms);
  EXPECT_LT(lasted, 5s);  // generous: a sanitizer build on a busy machine is slow
  ASSERT_TRUE(fake.waitForConnection(2, 2s)) << logText();
  EXPECT_EQ(logRecords("host ws disconnected, reconnecting immediately").size(), 1u);
}

TEST_F(CloudSessionTest, PeerAnsweringPingsKeepsConnectionAlive) {
  // Ten pings fit into each read deadline, so a slow machine cannot make one pong late.
  timings().readDeadline = 1s;
  auto& fake = connect({.autoPong = true});
  pumpFor(3500ms);  // three read deadlines and more
  EXPECT_EQ(fake.connectionCount(), 1u);
  EXPECT_EQ(fake.endedCount(), 0u) << fake.connections()[0].endReason;
  EXPECT_GE(fake.messagesWhere(FakeCloudHost::kindIs("ping")).size(), 5u);
  EXPECT_TRUE(logRecords("host ws disconnected, reconnecting immediately").empty()) << logText();
}

TEST_F(CloudSessionTest, ControlFramePingsDoNotRenewReadDeadline) {
  timings().pingPeriod = 10s;
  auto& fake = connect();
  const bool ended = fake.waitUntil(
      [&] {
        fake.sendPing("are you there");
        pumpFor(30ms);
        return fake.endedCount() >= 1;
      },
      3s);
  ASSERT_TRUE(ended) << "control pings kept the connection alive";
  const auto first = fake.connections()[0];
  EXPECT_LT(*first.ended - first.opened, 2s);
  EXPECT_GT(fake.pongFrames(), 0u) << "the pings never reached the client";
}

TEST_F(CloudSessionTest, HeartbeatSendsTimedPings) {
  auto& fake = connect({.autoPong = true});
  ASSERT_TRUE(fake.waitUntil(
      [&] { return fake.messagesWhere(FakeCloudHost::kindIs("ping")).size() >= 3; }, 2s));
  const auto pings = fake.messagesWhere(FakeCloudHost::kindIs("ping"));
  for (const auto& ping : pings) {
    EXPECT_TRUE(ping.text.ends_with("}\n"));
    const auto message = ping.json();
    EXPECT_EQ(message.size(), 2u) << message;
    expectTsNow(message);
  }
  // The first comes one period after the start; a late wake-up may shorten a gap but never
  // adds pings, so within any span there are at most span / period + 1 of them.
  const auto opened = fake.connections()[0].opened;
  EXPECT_GE(pings[0].at - opened, 80ms);
  pumpFor(600ms);
  const auto all = fake.messagesWhere(FakeCloudHost::kindIs("ping"));
  const auto span = all.back().at - opened;
  EXPECT_LE(static_cast<double>(all.size()), span / 100ms + 1.0);
}

TEST_F(CloudSessionTest, SendWithoutConnectionFailsAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  auto status = runTask(bridge_.cloud.send(nlohmann::json{{"kind", "event"}}), 1s);
  ASSERT_TRUE(status) << "the send did not return";
  ASSERT_FALSE(*status);
  EXPECT_EQ(status->error().text(), "ws not connected");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
}

nlohmann::json numberedEvent(int seq, const std::string& padding) {
  return {{"kind", "event"}, {"method", "test.seq"}, {"seq", seq}, {"pad", padding}};
}

TEST_F(CloudSessionTest, ConcurrentSendsArriveInCallOrderOneMessageEach) {
  timings().readDeadline = 5s;
  auto& fake = connect({.autoPong = true});
  constexpr int kSends = 60;
  // Shared with the senders, which outlive this body when an assertion ends it early.
  auto shared = std::make_shared<std::vector<std::optional<Status>>>(kSends);
  const auto& results = *shared;
  for (int i = 0; i < kSends; ++i) {
    // Mixed sizes, so that some writes take longer than others.
    std::string padding(i % 3 == 0 ? 70000 : 10, 'x');
    boost::asio::co_spawn(
        io_,
        [this, shared, i, padding]() -> boost::asio::awaitable<void> {
          Status status = co_await bridge_.cloud.send(numberedEvent(i, padding));
          (*shared)[i] = status;
        },
        boost::asio::detached);
  }
  const Kind isEvent = FakeCloudHost::kindIs("event");
  ASSERT_TRUE(fake.waitUntil([&] { return fake.messagesWhere(isEvent).size() >= kSends; }, 5s));
  const auto events = fake.messagesWhere(isEvent);
  ASSERT_EQ(events.size(), static_cast<size_t>(kSends));
  for (int i = 0; i < kSends; ++i) {
    EXPECT_EQ(events[i].json()["seq"], i);
    EXPECT_EQ(std::count(events[i].text.begin(), events[i].text.end(), '\n'), 1);
    EXPECT_TRUE(events[i].text.ends_with("\n"));
  }
  ASSERT_TRUE(pumpUntil([&] {
    return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
  }));
  for (const auto& result : results) EXPECT_TRUE(*result) << result->error().text();
}

// Pieces handed out one at a time, each after a turn of the loop, as a file read on a worker
// comes back; `failAt` makes that piece fail instead.
class ScriptedPieces final : public MessagePieces {
 public:
  ScriptedPieces(boost::asio::any_io_executor executor, std::vector<std::string> pieces,
                 size_t failAt = SIZE_MAX)
      : executor_(executor), pieces_(std::move(pieces)), failAt_(failAt) {}

  boost::asio::awaitable<Result<Piece>> next() override {
    co_await boost::asio::post(executor_, boost::asio::use_awaitable);
    if (next_ == failAt_) co_return Error("read /tmp/f: Input/output error");
    const size_t at = next_++;
    co_return Piece{std::string_view(pieces_[at]), next_ == pieces_.size()};
  }

 private:
  boost::asio::any_io_executor executor_;
  std::vector<std::string> pieces_;
  size_t failAt_;
  size_t next_ = 0;
};

TEST_F(CloudSessionTest, AMessageInPiecesArrivesWholeBeforeWhatWasSentAfterIt) {
  auto& fake = connect({.autoPong = true});
  const std::string bulk(200 * 1024, 'b');
  auto pieces = std::make_shared<ScriptedPieces>(
      io_.get_executor(), std::vector<std::string>{bulk + "\",\"n\":", "2}\n"});
  auto inPieces = std::make_shared<std::optional<Status>>();
  auto after = std::make_shared<std::optional<Status>>();
  bridge_.cloud.send(WireMessage::inPieces("{\"kind\":\"event\",\"data\":\"", pieces),
                     [inPieces](Status s) { *inPieces = std::move(s); });
  bridge_.cloud.send(numberedEvent(1, "x"), [after](Status s) { *after = std::move(s); });

  const Kind isEvent = FakeCloudHost::kindIs("event");
  ASSERT_TRUE(fake.waitUntil([&] { return fake.messagesWhere(isEvent).size() >= 2; }, 5s));
  const auto events = fake.messagesWhere(isEvent);
  EXPECT_EQ(events[0].text, "{\"kind\":\"event\",\"data\":\"" + bulk + "\",\"n\":2}\n");
  EXPECT_EQ(events[1].json()["seq"], 1);
  ASSERT_TRUE(pumpUntil([&] { return inPieces->has_value() && after->has_value(); }));
  EXPECT_TRUE(**inPieces);
  EXPECT_TRUE(**after);
}

// A message in pieces that takes longer than the read deadline holds back the pings whose
// answers would renew it; the frames going out keep the connection instead.
TEST_F(CloudSessionTest, AMessageInPiecesOutlastsTheReadDeadline) {
  auto& fake = connect({.autoPong = true});
  std::vector<std::string> pieces(12, std::string(1000, 'p'));
  pieces.back() = "\"}\n";
  class SlowPieces final : public MessagePieces {
   public:
    SlowPieces(boost::asio::any_io_executor executor, std::vector<std::string> pieces)
        : timer_(executor), pieces_(std::move(pieces)) {}
    boost::asio::awaitable<Result<Piece>> next() override {
      // Well within the read deadline, whatever the build: the frames are what holds it off.
      timer_.expires_after(100ms);
      co_await timer_.async_wait(boost::asio::use_awaitable);
      const size_t at = next_++;
      co_return Piece{pieces_[at], next_ == pieces_.size()};
    }

   private:
    boost::asio::steady_timer timer_;
    std::vector<std::string> pieces_;
    size_t next_ = 0;
  };
  auto outcome = std::make_shared<std::optional<Status>>();
  bridge_.cloud.send(
      WireMessage::inPieces("{\"kind\":\"event\",\"data\":\"",
                            std::make_shared<SlowPieces>(io_.get_executor(), std::move(pieces))),
      [outcome](Status s) { *outcome = std::move(s); });
  ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); }, 5s)) << logText();
  EXPECT_TRUE(**outcome) << (*outcome)->error().text();
  EXPECT_EQ(fake.endedCount(), 0u) << logText();
  ASSERT_TRUE(fake.waitUntil(
      [&] { return !fake.messagesWhere(FakeCloudHost::kindIs("event")).empty(); }, 3s));
}

TEST_F(CloudSessionTest, APieceThatCannotBeMadeEndsTheConnectionAndItIsRedialled) {
  auto& fake = connect({.autoPong = true});
  auto pieces = std::make_shared<ScriptedPieces>(io_.get_executor(),
                                                 std::vector<std::string>{"more", "end\"}\n"}, 1);
  auto outcome = std::make_shared<std::optional<Status>>();
  bridge_.cloud.send(WireMessage::inPieces("{\"kind\":\"event\",\"data\":\"", pieces),
                     [outcome](Status s) { *outcome = std::move(s); });
  ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); })) << logText();
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().text(), "ws connection closed: read /tmp/f: Input/output error");
  ASSERT_TRUE(fake.waitForEnded(1)) << logText();
  EXPECT_TRUE(fake.messagesWhere(FakeCloudHost::kindIs("event")).empty())
      << "half a message never reaches the cloud host as a message";
  ASSERT_TRUE(fake.waitForConnection(2)) << logText();
  EXPECT_THAT(logText(), HasSubstr("msg=\"host ws disconnected, reconnecting immediately\" "
                                   "err=\"read /tmp/f: Input/output error\""));
}

TEST_F(CloudSessionTest, ClosingWithQueuedWritesCompletesEveryWrite) {
  // The host reads nothing, so the socket fills up and writes queue behind each other
  // until the read deadline closes the connection.
  auto& fake = connect({.readPaused = true});
  constexpr int kSends = 48;
  const std::string padding(256 * 1024, 'y');
  // Shared with the senders, which outlive this body when an assertion ends it early.
  auto shared = std::make_shared<std::vector<std::optional<Status>>>(kSends);
  const auto& results = *shared;
  for (int i = 0; i < kSends; ++i) {
    boost::asio::co_spawn(
        io_,
        [this, shared, event = numberedEvent(i, padding), i]() -> boost::asio::awaitable<void> {
          Status status = co_await bridge_.cloud.send(event);
          (*shared)[i] = status;
        },
        boost::asio::detached);
  }
  const bool allDone = pumpUntil(
      [&] {
        return std::all_of(results.begin(), results.end(),
                           [](const auto& r) { return r.has_value(); });
      },
      5s);
  const auto waiting =
      std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.has_value(); });
  ASSERT_TRUE(allDone) << waiting << " senders still waiting";
  EXPECT_FALSE(*results.back()) << "the last write cannot have gone through";
  EXPECT_EQ(bridge_.cloud.connection(), nullptr);

  fake.resumeReading();
  ASSERT_TRUE(fake.waitForConnection(2, 3s)) << logText();
}

// A host that keeps its connection open but reads nothing must not wedge the link: the
// stalled write closes the connection at the write limit, the queued writes fail, the
// connector redials, and the bus side goes on meanwhile.
TEST_F(CloudSessionTest, PeerThatStopsReadingIsDroppedAtTheWriteLimit) {
  timings().readDeadline = 30s;
  timings().pingPeriod = 30s;
  timings().writeLimit = 300ms;
  // A small queue makes the sender wait for room every few messages, so the loop stays free
  // for the bus however slowly this machine writes 256 KiB messages; the kernel's socket
  // buffers still fill and stall the write.
  bridge_.cloud.queueLimit = 1024 * 1024;
  auto& fake = connect({.readPaused = true});
  // Shared with the sender, which may outlive this body when an assertion ends it early.
  struct Sender {
    const std::string padding = std::string(256 * 1024, 'z');
    std::optional<Status> lastQueued;
    int queued = 0;
  };
  auto sender = std::make_shared<Sender>();
  const auto& lastQueued = sender->lastQueued;
  const int& queued = sender->queued;
  boost::asio::co_spawn(
      io_,
      [this, sender]() -> boost::asio::awaitable<void> {
        while (true) {
          Status status =
              co_await bridge_.cloud.queue(numberedEvent(sender->queued, sender->padding));
          if (!status) {
            sender->lastQueued = status;
            co_return;
          }
          ++sender->queued;
        }
      },
      boost::asio::detached);

  // The bus link keeps working while the cloud write is stuck.
  auto busReply = std::make_shared<std::optional<Result<Envelope>>>();
  boost::asio::co_spawn(
      io_,
      [this, busReply]() -> boost::asio::awaitable<void> {
        busReply->emplace(co_await bridge_.bus.call("chain.list", {}));
      },
      boost::asio::detached);
  auto call = waitForBusRequest("chain.list");
  ASSERT_TRUE(call);
  bridge_.bus.pending.deliver(call->ID, newResponse(call->ID, nlohmann::json::object()));
  ASSERT_TRUE(pumpUntil([&] { return busReply->has_value(); }, 1s));
  ASSERT_TRUE(**busReply) << (*busReply)->error().text();
  EXPECT_FALSE((**busReply)->Error);

  ASSERT_TRUE(pumpUntil([&] { return lastQueued.has_value(); }, 5s)) << queued << " queued";
  EXPECT_THAT(logText(), HasSubstr("ws write timed out"));
  // A waiting sender hears that the connection closed, and why, by the codes.
  const Error& refused = lastQueued->error();
  EXPECT_TRUE(isLinkError(refused, LinkErrc::closed)) << refused.text();
  ASSERT_NE(refused.cause(), nullptr) << refused.text();
  EXPECT_TRUE(isLinkError(*refused.cause(), LinkErrc::writeLimit)) << refused.text();
  fake.resumeReading();
  ASSERT_TRUE(fake.waitForConnection(2, 3s)) << logText();
}

TEST_F(CloudSessionTest, RefusedUpgradeIsRedialledWithOneWarningEach) {
  auto& fake = startCloudHost({.upgrade = FakeCloudHost::Upgrade::refuse});
  configure(fake.url(), kToken);
  startCloudLoop();
  ASSERT_TRUE(fake.waitForHandshakes(3, 3s)) << logText();
  pumpFor(20ms);
  const auto warnings = logRecords("host ws disconnected, reconnecting immediately");
  EXPECT_GE(warnings.size(), 2u);
  EXPECT_LE(warnings.size(), fake.handshakes().size());
  EXPECT_THAT(warnings[0], HasSubstr("403"));
  EXPECT_EQ(fake.connectionCount(), 0u);
}

TEST_F(CloudSessionTest, UnansweredUpgradeGivesUpAtTheHandshakeLimit) {
  timings().handshakeLimit = 300ms;
  auto& fake = startCloudHost({.upgrade = FakeCloudHost::Upgrade::ignore});
  configure(fake.url(), kToken);
  startCloudLoop();
  ASSERT_TRUE(fake.waitForHandshakes(1, 2s));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil(
      [&] { return !logRecords("host ws disconnected, reconnecting immediately").empty(); }, 3s))
      << logText();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(bridge_.cloud.connection(), nullptr);
}

TEST_F(CloudSessionTest, NoDialWithoutUrlOrToken) {
  auto& fake = startCloudHost();
  configure(fake.url(), "");
  startCloudLoop();
  pumpFor(200ms);
  EXPECT_EQ(fake.tcpAccepts(), 0u);
  EXPECT_TRUE(logRecords("host ws disconnected, reconnecting immediately").empty());

  bridge_.config.update(nlohmann::json{{"host_token", kToken}}.dump());
  EXPECT_TRUE(fake.waitForConnection(1, 2s)) << logText();
}

// The token is the key to the cloud account: no record may show it, whatever fails.
class TokenStaysOutOfLog : public CloudSessionTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With `masked` false the logger's own masking is switched off, to show that no path of
  // the link depends on it.
  void setUrl(const std::string& url) {
    configure(url, kToken);
    if (!GetParam()) log::setSecrets({});
  }
};

TEST_P(TokenStaysOutOfLog, ThroughConnectsAndDialErrors) {
  auto& fake = startCloudHost();
  setUrl(fake.url("/ws?token=" + std::string(kToken)));
  startCloudLoop();
  ASSERT_TRUE(fake.waitForConnection(1));
  ASSERT_TRUE(fake.drop());
  ASSERT_TRUE(fake.waitForEnded(1));

  fake.setUpgrade(FakeCloudHost::Upgrade::refuse);
  const auto warned = [&](size_t n) {
    return pumpUntil(
        [&] { return logRecords("host ws disconnected, reconnecting immediately").size() >= n; });
  };
  ASSERT_TRUE(warned(2));

  setUrl("ws://" + std::string(kToken) + "@127.0.0.1:" + std::to_string(fake.port()) + "/ws");
  const size_t before = logRecords("host ws disconnected, reconnecting immediately").size();
  ASSERT_TRUE(warned(before + 1));

  // Nobody listens on port 1: the dial is refused.
  setUrl("ws://127.0.0.1:1/ws?token=" + std::string(kToken));
  const size_t later = logRecords("host ws disconnected, reconnecting immediately").size();
  ASSERT_TRUE(warned(later + 2));

  EXPECT_THAT(logText(), Not(HasSubstr(kToken)));
  EXPECT_THAT(logText(), HasSubstr("host ws connected"));
}

INSTANTIATE_TEST_SUITE_P(Masking, TokenStaysOutOfLog, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Masked" : "Unmasked"; });

}  // namespace
}  // namespace orvane::test
