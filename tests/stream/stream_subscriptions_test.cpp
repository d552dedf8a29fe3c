#include "stream/stream_subscriptions.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/logger.h"

namespace orvane {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Attempt {
  seconds at;
  std::string pattern;
  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Attempt.
// Failures then show entries such as "brain.llm.stream@2s".
void PrintTo(const Attempt& a, std::ostream* os) {
  *os << a.pattern << "@" << a.at.count() << "s";
}

class StreamSubscriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The sink captured this fixture; left in place, a later log line would be added to a destroyed
  // vector.
  void TearDown() override { log::setSink(nullptr); }

  // Runs the steps to their end on a fake clock; the bus answers each attempt through
  // `reply` (an error message, or nothing for success), at once.
  void run(const std::function<std::optional<std::string>(const std::string&)>& reply) {
    StreamSubscriptions subscriptions;
    seconds now{0};
    StreamSubscriptions::Step step = subscriptions.start();
    // The limit turns steps that never finish into a failed check after the loop instead of a
    // hang. The longest run here needs 15 steps: 7 waits and 8 attempts.
    for (int guard = 0; guard < 100 && step.action != StreamSubscriptions::Action::finish;
         ++guard) {
      if (step.action == StreamSubscriptions::Action::wait) {
        // The cast drops fractions of a second, so waits of a few milliseconds would not move this
        // clock.
        now += std::chrono::duration_cast<seconds>(step.wait);
        step = subscriptions.afterWait();
      } else {
        // The time is the sum of all waits so far, as a reply takes no time.
        attempts.push_back({now, std::string(step.pattern)});
        step = subscriptions.afterReply(reply(std::string(step.pattern)));
      }
    }
    EXPECT_EQ(step.action, StreamSubscriptions::Action::finish);
  }

  std::vector<Attempt> attempts;
  std::vector<std::string> lines;
};

TEST_F(StreamSubscriptionsTest, StreamSubscriptionBacksOffThenStartIsAskedOnce) {
  int rejections = 6;
  run([&](const std::string& pattern) -> std::optional<std::string> {
    // Just the stream pattern uses up rejections: six attempts fail and the seventh succeeds.
    if (pattern == "brain.llm.stream" && rejections-- > 0) return "BUS_TIMEOUT";
    return std::nullopt;
  });
  // Sleeps of 2, 4, 8, 16, 30, 30 and 30 seconds before the attempts.
  EXPECT_THAT(
      attempts,
      ElementsAre(
          Attempt{seconds(2), "brain.llm.stream"}, Attempt{seconds(6), "brain.llm.stream"},
          Attempt{seconds(14), "brain.llm.stream"}, Attempt{seconds(30), "brain.llm.stream"},
          Attempt{seconds(60), "brain.llm.stream"}, Attempt{seconds(90), "brain.llm.stream"},
          Attempt{seconds(120), "brain.llm.stream"}, Attempt{seconds(120), "brain.llm.start"}));
  // Six warnings and one success line for each pattern.
  ASSERT_EQ(lines.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_THAT(lines[i], HasSubstr("level=WARN msg=\"brain.llm.stream subscribe attempt failed\" "
                                    "attempt=" +
                                    std::to_string(i + 1) + " err=BUS_TIMEOUT\n"));
  }
  EXPECT_THAT(lines[6], HasSubstr("level=INFO msg=\"subscribed to brain.llm.stream\"\n"));
  EXPECT_THAT(lines[7], HasSubstr("level=INFO msg=\"subscribed to brain.llm.start\"\n"));
}

TEST_F(StreamSubscriptionsTest, RejectedStartSubscriptionIsNotRetried) {
  run([](const std::string& pattern) -> std::optional<std::string> {
    if (pattern == "brain.llm.start") return "no such topic";
    return std::nullopt;
  });
  // Both attempts fall at 2 seconds because the start subscription follows the stream's success
  // without a wait. Its rejection ends the run.
  EXPECT_THAT(attempts, ElementsAre(Attempt{seconds(2), "brain.llm.stream"},
                                    Attempt{seconds(2), "brain.llm.start"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("level=WARN msg=\"brain.llm.start subscribe failed\" "
                                  "err=\"no such topic\"\n"));
}

TEST_F(StreamSubscriptionsTest, TimingsComeFromTheStruct) {
  StreamSubscriptions subscriptions(
      StreamTimings{.subscribeFirstWait = std::chrono::milliseconds(3),
                    .subscribeMaxWait = std::chrono::milliseconds(10)});
  // The first wait comes from start(), each later one from a refused attempt.
  std::vector<std::chrono::nanoseconds> waits{subscriptions.start().wait};
  for (int i = 0; i < 4; ++i) {
    subscriptions.afterWait();
    waits.push_back(subscriptions.afterReply("refused").wait);
  }
  using std::chrono::milliseconds;
  // The wait doubles up to the maximum: 3, 6, then 10 in place of 12.
  EXPECT_THAT(waits, ElementsAre(milliseconds(3), milliseconds(6), milliseconds(10),
                                 milliseconds(10), milliseconds(10)));
  // Five waits but four attempts, since the last wait is not followed by one.
  EXPECT_EQ(subscriptions.attempts(), 4);
}

}  // namespace
}  // namespace orvane
