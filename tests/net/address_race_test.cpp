// Racing the addresses of a name: a silent first address costs one attempt delay, not the
// dial; the first connection wins and the others are closed.
#include "net/address_race.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/silent_address.h"
#include "support/time_scale.h"

namespace orvane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint at(const char* address, uint16_t port) {
  return {asio::ip::make_address(address), port};
}

TEST(AddressOrder, FamiliesTakeTurnsFromTheFirstAddress) {
  const auto a4 = at("10.0.0.1", 1), b4 = at("10.0.0.2", 1), c4 = at("10.0.0.3", 1);
  const auto a6 = at("fd00::1", 1), b6 = at("fd00::2", 1);
  using List = std::vector<tcp::endpoint>;
  EXPECT_EQ(interleaveFamilies(List{a6, b6, a4, b4, c4}), (List{a6, a4, b6, b4, c4}));
  EXPECT_EQ(interleaveFamilies(List{a4, b4, c4, a6}), (List{a4, a6, b4, c4}));
  EXPECT_EQ(interleaveFamilies(List{a4, b4}), (List{a4, b4}));
  EXPECT_EQ(interleaveFamilies(List{}), List{});
}

class AddressRaceTest : public ::testing::Test {
 protected:
  // Runs the race over `endpoints` to its end (bounded).
  std::optional<Result<RaceWinner>> race(const std::vector<tcp::endpoint>& endpoints,
                                         std::chrono::milliseconds delay = 250ms) {
    std::optional<Result<RaceWinner>> outcome;
    io_.restart();
    auto racing = AddressRace::start(io_.get_executor(), endpoints, delay);
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { outcome.emplace(co_await racing->winner()); },
        asio::detached);
    io_.run_for(scaled(std::chrono::milliseconds(5s)));
    return outcome;
  }

  asio::io_context io_{1};
};

TEST_F(AddressRaceTest, ASilentFirstAddressCostsOneAttemptDelay) {
  SilentAddress silent;
  tcp::acceptor live(io_, at("127.0.0.1", 0));
  // Without the race the silent address would hold the dial until the system gives up on it,
  // far beyond the bound on the race.
  auto outcome = race({silent.endpoint(), live.local_endpoint()});
  ASSERT_TRUE(outcome) << "the race did not end";
  ASSERT_TRUE(*outcome) << (*outcome).error().text();
  EXPECT_EQ((*outcome)->endpoint, live.local_endpoint());
  EXPECT_EQ((*outcome)->tried, 2u);
}

TEST_F(AddressRaceTest, AFailedAttemptStartsTheNextAtOnce) {
  // A port that refuses: bound, not listening.
  tcp::socket refusing(io_);
  refusing.open(tcp::v4());
  refusing.bind(at("127.0.0.1", 0));
  tcp::acceptor live(io_, at("127.0.0.1", 0));
  // With an attempt delay far beyond the test's bound, only the refusal can start the second.
  auto outcome = race({refusing.local_endpoint(), live.local_endpoint()}, 1h);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->endpoint, live.local_endpoint());
}

TEST_F(AddressRaceTest, EveryAttemptFailedGivesTheLastReason) {
  tcp::socket refusing(io_);
  refusing.open(tcp::v4());
  refusing.bind(at("127.0.0.1", 0));
  auto outcome = race({refusing.local_endpoint(), refusing.local_endpoint()});
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_THAT((*outcome).error().text(), ::testing::HasSubstr("refused"));
  auto none = race({});
  ASSERT_TRUE(none && !*none);
  EXPECT_EQ(none->error().text(), "no address to connect to");
}

TEST_F(AddressRaceTest, AbortClosesEveryAttempt) {
  SilentAddress silent;
  std::optional<Result<RaceWinner>> outcome;
  auto racing =
      AddressRace::start(io_.get_executor(), {silent.endpoint(), silent.endpoint()}, 10ms);
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { outcome.emplace(co_await racing->winner()); },
      asio::detached);
  io_.run_for(50ms);
  racing->abort("dial timed out");
  io_.run_for(scaled(std::chrono::milliseconds(2s)));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ((*outcome).error().text(), "dial timed out");
  EXPECT_TRUE(io_.stopped()) << "an attempt was left running";
}

}  // namespace
}  // namespace orvane::test
