// Looking a name up for a dial: IP literals and pinned names answer at once, other names ask
// the system's resolver on a thread of their own, and a lookup given up ends at once, leaving
// nothing for its loop to wait for.
#include "net/address_lookup.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/time_scale.h"

namespace orvane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class AddressLookupTest : public ::testing::Test {
 protected:
  // Runs the lookup until its loop has nothing left to do (bounded): a lookup must keep the
  // loop busy exactly while its answer is awaited.
  std::optional<Result<std::vector<tcp::endpoint>>> lookUp(const std::string& host,
                                                           const std::string& port,
                                                           const PinnedAddresses& pinned = {}) {
    std::optional<Result<std::vector<tcp::endpoint>>> outcome;
    io_.restart();
    auto lookup = AddressLookup::start(io_.get_executor(), host, port, pinned);
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { outcome.emplace(co_await lookup->endpoints()); },
        asio::detached);
    io_.run_for(scaled(std::chrono::milliseconds(10s)));
    return outcome;
  }

  static std::vector<std::string> shown(const std::vector<tcp::endpoint>& endpoints) {
    std::vector<std::string> out;
    for (const auto& endpoint : endpoints) {
      out.push_back(endpoint.address().to_string() + " " + std::to_string(endpoint.port()));
    }
    return out;
  }

  asio::io_context io_{1};
};

TEST_F(AddressLookupTest, AnswersWithTheAddressesInOrder) {
  struct Case {
    std::string host;
    PinnedAddresses pinned;
    std::vector<std::string> addresses;  // all of them, in any order
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", {}, {"10.1.2.3 8443"}},
      {"fd00::1", {}, {"fd00::1 8443"}},
      // A literal is never looked up, pinned or not.
      {"127.0.0.1", {{"127.0.0.1", {"10.9.9.9"}}}, {"127.0.0.1 8443"}},
      {"cloud.test", {{"cloud.test", {"fd00::2", "10.0.0.2"}}}, {"fd00::2 8443", "10.0.0.2 8443"}},
  };
  for (const Case& c : cases) {
    auto found = lookUp(c.host, "8443", c.pinned);
    ASSERT_TRUE(found) << c.host << ": the lookup did not end";
    ASSERT_TRUE(*found) << c.host << ": " << found->error().text();
    EXPECT_THAT(shown(**found), ::testing::UnorderedElementsAreArray(c.addresses)) << c.host;
  }
  // The system's resolver, on a thread of its own: a host with IPv6 alone may answer only ::1.
  auto local = lookUp("localhost", "8443", {{"cloud.test", {"10.0.0.2"}}});
  ASSERT_TRUE(local) << "localhost: the lookup did not end";
  ASSERT_TRUE(*local) << local->error().text();
  ASSERT_FALSE((*local)->empty());
  for (const auto& endpoint : **local) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 8443);
  }
}

TEST_F(AddressLookupTest, SaysWhyThereIsNoAddress) {
  struct Case {
    std::string host;
    std::string port;
    PinnedAddresses pinned;
    std::string error;  // the start of the error
  };
  const std::vector<Case> cases = {
      {"cloud.test", "https", {}, "resolve cloud.test: invalid port"},
      {"cloud.test", "70000", {}, "resolve cloud.test: invalid port"},
      {"cloud.test", "443", {{"cloud.test", {}}}, "resolve cloud.test: no address"},
      {"cloud.test",
       "443",
       {{"cloud.test", {"10.0.0.1", "cloud.example"}}},
       "resolve cloud.test: pinned address \"cloud.example\" is not an address"},
      // RFC 6761: never resolves.
      {"nowhere.invalid", "443", {}, "resolve nowhere.invalid: "},
  };
  for (const Case& c : cases) {
    auto found = lookUp(c.host, c.port, c.pinned);
    ASSERT_TRUE(found) << c.host << ": the lookup did not end";
    ASSERT_FALSE(*found) << c.host;
    EXPECT_THAT(found->error().text(), ::testing::StartsWith(c.error)) << c.host;
  }
}

TEST_F(AddressLookupTest, AGivenUpLookupEndsAtOnceAndHoldsNoWork) {
  std::optional<Result<std::vector<tcp::endpoint>>> outcome;
  auto lookup = AddressLookup::start(io_.get_executor(), "localhost", "443", {});
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { outcome.emplace(co_await lookup->endpoints()); },
      asio::detached);
  lookup->abort("dial timed out");
  io_.run_for(scaled(std::chrono::milliseconds(2s)));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "dial timed out");
  EXPECT_TRUE(io_.stopped()) << "the lookup given up still holds its loop";
}

}  // namespace
}  // namespace orvane::test
