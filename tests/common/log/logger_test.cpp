#include "common/log/logger.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/time/clock.h"

namespace orvane {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    log::setSink(nullptr);
    log::setSecrets({});
  }

  // The text after " <key>=" in the only captured line, without the newline.
  std::string valueOf(std::string_view key) const {
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {};
    const std::string& line = lines.back();
    const auto at = line.find(" " + std::string(key) + "=");
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return {};
    return line.substr(at + key.size() + 2, line.size() - at - key.size() - 3);
  }

  std::vector<std::string> lines;
};

TEST_F(LoggerTest, RecordHasTimeLevelMessageThenAttributesOnOneLine) {
  log::info("config updated", {{"host_ws_url_set", true}, {"count", -42}, {"name", "abc"}});
  ASSERT_EQ(lines.size(), 1u);
  static const std::regex kRecord(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO )"
      R"(msg="config updated" host_ws_url_set=true count=-42 name=abc\n)");
  EXPECT_TRUE(std::regex_match(lines[0], kRecord)) << lines[0];
}

TEST_F(LoggerTest, LevelsAndMinimum) {
  log::debug("dropped", {{"k", "v"}});
  EXPECT_TRUE(lines.empty());
  log::write(log::Level::debug, "dropped too");
  EXPECT_TRUE(lines.empty());

  log::info("a");
  log::warn("b");
  log::error("c");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" level=INFO msg=a\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" level=WARN msg=b\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" level=ERROR msg=c\n"), std::string::npos) << lines[2];
}

TEST_F(LoggerTest, ValuesAreQuotedWhenTheyHoldSpecialCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"path/to:x.y-z_1", "path/to:x.y-z_1"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {" lead", R"(" lead")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\"", R"("\"")"},
      {"a=b", R"("a=b")"},
      {"back\\slash", R"("back\\slash")"},
      {"line1\nline2", R"("line1\nline2")"},
      {"cr\rtab\t", R"("cr\rtab\t")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"bell\x07", R"("bell\x07")"},
      {"del\x7f", R"("del\x7f")"},
  };
  for (const auto& c : cases) {
    lines.clear();
    log::info("m", {{"k", c.in}});
    EXPECT_EQ(valueOf("k"), c.out) << c.in;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << "record broken across lines";
  }
}

TEST_F(LoggerTest, MessageFollowsTheSameQuoting) {
  EXPECT_EQ(log::formatRecord("T", log::Level::warn, "config parse error", {{"err", "bad \"x\""}}),
            "time=T level=WARN msg=\"config parse error\" err=\"bad \\\"x\\\"\"\n");
  EXPECT_EQ(log::formatRecord("T", log::Level::info, "ok", {}), "time=T level=INFO msg=ok\n");
}

TEST_F(LoggerTest, SecretsNeverAppearInValues) {
  const std::string token = "tok-3f9a1c";
  const std::string password = "pa\"ss word\n";  // would be changed by quoting
  log::setSecrets({token, "", password});
  const std::string values[] = {
      token,         "Bearer " + token + " trailing",
      token + token, "x" + token + "y" + token + "z",
      password,      "dial wss://h/?p=" + password + "&t=" + token,
  };
  for (const auto& value : values) {
    lines.clear();
    log::error("m", {{"err", value}, {"also", std::string_view(value)}});
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find("pa\"ss"), std::string::npos) << line;
    EXPECT_EQ(line.find("pa\\\"ss"), std::string::npos) << line;  // nor its quoted form
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }

  // Texts around the secret are kept.
  lines.clear();
  log::info("m", {{"err", "before " + token + " after"}});
  EXPECT_NE(valueOf("err").find("before "), std::string::npos);
  EXPECT_NE(valueOf("err").find(" after"), std::string::npos);

  // Replacing the secrets forgets the old ones.
  log::setSecrets({"other"});
  lines.clear();
  log::info("m", {{"v", token}});
  EXPECT_EQ(valueOf("v"), token);
}

// Where each secret is hidden, written as the record writes the value (quoted when needed).
TEST_F(LoggerTest, ShortSecretsAreHiddenWhereTheyStandAloneLongOnesAnywhere) {
  struct Case {
    const char* what;
    std::vector<std::string> secrets;
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"a short secret among ordinary words",
       {"t"},
       "https://cdn.test/t/state.txt?x=t",
       R"("https://cdn.test/[hidden]/state.txt?x=[hidden]")"},
      {"a short secret inside words of another script",
       {"t"},
       "\xC3\xA9t\xC3\xA9",
       "\xC3\xA9t\xC3\xA9"},
      {"a short secret among digits", {"42"}, "port 4242, pin 42", R"("port 4242, pin [hidden]")"},
      {"a secret as the whole value", {"pw"}, "pw", "[hidden]"},
      {"after a bearer", {"t"}, "Bearer t", R"("Bearer [hidden]")"},
      {"a URL's user information",
       {"alice:pw", "pw"},
       "http://alice:pw@proxy.test:3128",
       "http://[hidden]@proxy.test:3128"},
      {"a password alone between user and host",
       {"pw"},
       "http://bob:pw@proxy.test",
       "http://bob:[hidden]@proxy.test"},
      {"percent-encoded and decoded",
       {"p%40s", "p@s"},
       "http://bob:p%40s@h and p@s",
       R"("http://bob:[hidden]@h and [hidden]")"},
      {"base64 of Basic credentials",
       {"dTpw"},
       "Proxy-Authorization: Basic dTpw",
       R"("Proxy-Authorization: Basic [hidden]")"},
      {"a secret whose edges are no letters", {"-x-"}, "a-x-b", "a[hidden]b"},
      {"two secrets, one beginning with the other",
       {"ab", "abcdef12"},
       "abcdef12 ab abc abcdef1",
       R"("[hidden] [hidden] abc abcdef1")"},
      {"the same, the longer one registered first",
       {"abcdef12", "ab"},
       "ab,abcdef12",
       "[hidden],[hidden]"},
      {"short secrets on either side of a colon", {"pw", "t"}, "pw:t", "[hidden]:[hidden]"},
      {"secrets side by side become one mark",
       {"tok-3f9a1c", "pass-77e1"},
       "tok-3f9a1cpass-77e1",
       "[hidden]"},
      {"a long secret inside a word",
       {"tok-3f9a1c"},
       "/files/xtok-3f9a1cy.txt",
       "/files/x[hidden]y.txt"},
      {"a long secret twice, overlapping", {"aaaaaa"}, "baaaaaaab", "b[hidden]b"},
      {"nothing registered matches", {"zz"}, "fizzbuzz", "fizzbuzz"},
  };
  for (const auto& c : cases) {
    log::setSecrets(c.secrets);
    lines.clear();
    log::info("m", {{"v", c.value}});
    EXPECT_EQ(valueOf("v"), c.written) << c.what;
  }
}

TEST_F(LoggerTest, ConcurrentRecordsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log::info("tick", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(lines.size(), 800u);
  static const std::regex kLine(R"(time=\S+ level=INFO msg=tick thread=\d i=\d+\n)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, kLine)) << line;
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalTimestamp, IsRfc3339WithMillisecondsAndOffset) {
  // 2023-11-14T22:13:20.045Z
  const std::chrono::system_clock::time_point t{std::chrono::milliseconds(1'700'000'000'045)};
  struct Case {
    const char* tz;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", "2023-11-14T22:13:20.045Z"},
      {"XST-5:30", "2023-11-15T03:43:20.045+05:30"},
      {"XST5", "2023-11-14T17:13:20.045-05:00"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(localTimestampMillis(t), c.text) << c.tz;
  }
}

}  // namespace
}  // namespace orvane
