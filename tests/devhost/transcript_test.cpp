// How the developer host shows and records the wires: the labels and summaries a reader of
// the transcript relies on, and secrets that must never appear.
#include "devhost/transcript.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devhost/recorder.h"
#include "devhost/wire_text.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

TEST(WireText, LabelsNameTheKindMethodTopicAndId) {
  struct Case {
    Link link;
    json message;
    std::string label;
  };
  const std::vector<Case> cases = {
      {Link::bus,
       {{"kind", "REQUEST"}, {"method", "tool.execute"}, {"id", "bus-3"}},
       "REQUEST tool.execute #bus-3"},
      {Link::bus,
       {{"kind", "RESPONSE"}, {"id", "host-1765962000123456789"}},
       "RESPONSE #host-…456789"},
      {Link::bus,
       {{"kind", "EVENT"},
        {"method", "event.deliver"},
        {"params", {{"event", {{"type", "brain.llm.stream"}}}}}},
       "EVENT event.deliver brain.llm.stream"},
      {Link::cloud, {{"kind", "event"}, {"topic", "brain.stream"}}, "event brain.stream"},
      {Link::cloud,
       {{"kind", "response"}, {"request_id", "kb-1765962000123456789"}, {"status", "ok"}},
       "response ok #kb-…456789"},
      {Link::cloud,
       {{"kind", "request"}, {"method", "file.download"}, {"request_id", "dev-2"}},
       "request file.download #dev-2"},
      {Link::cloud, json::array(), "(not a JSON object)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labelOf(c.link, c.message), c.label) << c.message;
  }
}

TEST(WireText, SummariesShowThePayloadShortenedAndMasked) {
  const json route = {
      {"kind", "request"},
      {"method", "perception.route"},
      {"params", {{"attachments", {{{"base64", std::string(400, 'A')}, {"file_name", "a.txt"}}}}}}};
  EXPECT_EQ(summaryOf(Link::cloud, route),
            R"({"attachments":[{"base64":"<400 base64 chars>","file_name":"a.txt"}]})");

  const json reg = {{"kind", "register"}, {"token", "s3cret"}, {"plugin", "p"}, {"ts", 1}};
  EXPECT_EQ(summaryOf(Link::cloud, reg), R"({"plugin":"p","token":"***"})");

  const json config = {{"kind", "REQUEST"},
                       {"method", "system.config_update"},
                       {"params", {{"upload_password", "pw"}, {"nested", {{"host_token", "t"}}}}}};
  EXPECT_EQ(summaryOf(Link::bus, config),
            R"({"nested":{"host_token":"***"},"upload_password":"***"})");

  // A stream delta shows the event's data, which is what changes from one to the next.
  const json delta = {
      {"kind", "EVENT"},
      {"method", "event.deliver"},
      {"params", {{"event", {{"type", "brain.llm.stream"}, {"data", {{"content", "Hi"}}}}}}}};
  EXPECT_EQ(summaryOf(Link::bus, delta), R"({"content":"Hi"})");

  EXPECT_EQ(summaryOf(Link::cloud, {{"kind", "ping"}, {"ts", 5}}), "");
  EXPECT_EQ(summaryOf(Link::cloud, {{"kind", "event"}, {"data", std::string(200, 'x')}}, 10),
            "\"xxxxxxxxx…");
}

TEST(WireText, ClipCountsCharactersNotBytes) {
  EXPECT_EQ(clip("héllo", 5), "héllo");
  EXPECT_EQ(clip("héllo wörld", 7), "héllo w…");
  EXPECT_EQ(clip("", 3), "");
}

TEST(Transcript, PrintsOneLinePerMessageAndCountsBothWays) {
  std::ostringstream out;
  Transcript transcript(out, false);
  transcript.message(Link::cloud, Direction::toConnector,
                     {{"kind", "request"},
                      {"method", "chains.send"},
                      {"request_id", "r1"},
                      {"params", {{"text", "hi"}}}},
                     70);
  transcript.setQuiet(Link::bus, true);
  transcript.message(Link::bus, Direction::fromConnector, {{"kind", "REQUEST"}, {"method", "send"}},
                     40);
  transcript.check(false, "pong came back", "no answer");

  const std::string text = out.str();
  EXPECT_NE(text.find("cloud → conn    request chains.send #r1"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"text":"hi"})"), std::string::npos) << text;
  EXPECT_EQ(text.find("REQUEST send"), std::string::npos) << "a quiet link was printed";
  EXPECT_NE(text.find("✘ pong came back — no answer"), std::string::npos) << text;
  EXPECT_EQ(text.find("\033["), std::string::npos) << "colour without a terminal";

  const auto traffic = transcript.traffic();
  EXPECT_EQ(traffic.at({Link::cloud, Direction::toConnector}).bytes, 70u);
  EXPECT_EQ(traffic.at({Link::bus, Direction::fromConnector}).messages, 1u);
}

TEST(Transcript, ColouredLinesKeepTheSameText) {
  const json message = {{"kind", "pong"}};
  const std::string plain =
      Transcript::formatMessage(1.5, Link::cloud, Direction::fromConnector, message, false);
  std::string coloured =
      Transcript::formatMessage(1.5, Link::cloud, Direction::fromConnector, message, true);
  EXPECT_NE(coloured.find("\033[35m"), std::string::npos);
  // Without its escape sequences the coloured line reads like the plain one.
  for (size_t at = coloured.find('\033'); at != std::string::npos; at = coloured.find('\033')) {
    coloured.erase(at, coloured.find('m', at) - at + 1);
  }
  while (!coloured.empty() && coloured.back() == ' ') coloured.pop_back();
  EXPECT_EQ(coloured, plain);
  EXPECT_EQ(plain, "  +1.500s  conn → cloud    pong");
}

TEST(Recorder, LinesAreJsonWithSecretsMasked) {
  const std::string line =
      Recorder::lineFor("2026-12-17T09:00:00.000Z", Link::cloud, Direction::fromConnector,
                        {{"kind", "register"}, {"token", "s3cret"}});
  EXPECT_EQ(line, R"({"at":"2026-12-17T09:00:00.000Z","direction":"from_connector","link":"cloud",)"
                  R"("message":{"kind":"register","token":"***"}})");
}

}  // namespace
}  // namespace orvane::devhost
