// The cloud link's life as values: hello wait, configuration poll, dial, redial pause.
#include "cloud/link_life.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using LifeAction = LinkLife::Action;
using LifeKind = LifeAction::Kind;

class LinkLifeTest : public ::testing::Test {
 protected:
  LinkLifeTest() {
    timings.helloWait = 30s;
    timings.configPoll = 5s;
    timings.redialPause = 500ms;
  }
  CloudTimings timings;
  LinkLife life{timings};
};

TEST_F(LinkLifeTest, WaitsForTheHelloOnceThenDials) {
  EXPECT_EQ(life.start(), (LifeAction{LifeKind::awaitHello, 30s}));
  EXPECT_EQ(life.helloAwaited(true, false), (LifeAction{LifeKind::readAddress}));
  LifeAction late{LifeKind::readAddress};
  late.warnHelloTimeout = true;
  EXPECT_EQ(life.helloAwaited(false, false), late)
      << "a hello that never came does not stop the link";
  EXPECT_EQ(life.helloAwaited(false, true), (LifeAction{LifeKind::stop}));
  EXPECT_EQ(life.addressRead(true), (LifeAction{LifeKind::dial}));
}

TEST_F(LinkLifeTest, PollsTheConfigurationSilentlyUntilAnAddressIsSet) {
  EXPECT_EQ(life.addressRead(false), (LifeAction{LifeKind::awaitConfig, 5s}));
  EXPECT_EQ(life.configAwaited(false), (LifeAction{LifeKind::readAddress}));
  EXPECT_EQ(life.configAwaited(true), (LifeAction{LifeKind::stop}));
}

TEST_F(LinkLifeTest, EveryEndIsFollowedByTheSamePauseAndAWarning) {
  LifeAction pause{LifeKind::pause, 500ms};
  pause.warnDisconnected = true;
  for (int connection = 0; connection < 3; ++connection) {
    EXPECT_EQ(life.connectionEnded(false), pause) << "no back-off, whatever came before";
    EXPECT_EQ(life.paused(false), (LifeAction{LifeKind::readAddress})) << "the address read afresh";
  }
  EXPECT_EQ(life.connectionEnded(true), (LifeAction{LifeKind::stop})) << "a stop ends it, silently";
  EXPECT_EQ(life.paused(true), (LifeAction{LifeKind::stop}));
}

}  // namespace
}  // namespace orvane
