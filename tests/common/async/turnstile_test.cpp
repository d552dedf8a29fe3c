#include "common/async/turnstile.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Each task holds its turn across a wait; no other gets in meanwhile, and they go through in
// the order they came, including one that left by an exception.
TEST(Turnstile, OneTaskAtATimeInArrivalOrder) {
  boost::asio::io_context io;
  Turnstile turnstile(io.get_executor());
  std::string trace;
  int inside = 0;
  int mostInside = 0;
  for (const char name : std::string("abcd")) {
    boost::asio::co_spawn(
        io,
        [&, name]() -> boost::asio::awaitable<void> {
          const Turnstile::Turn turn = co_await turnstile.enter();
          mostInside = std::max(mostInside, ++inside);
          trace += name;
          boost::asio::steady_timer pause(io, 2ms);
          co_await pause.async_wait(boost::asio::use_awaitable);
          --inside;
          if (name == 'b') throw std::runtime_error("left early");
        },
        [](std::exception_ptr) {});
  }
  io.run_for(2s);
  EXPECT_EQ(trace, "abcd");
  EXPECT_EQ(mostInside, 1);
}

}  // namespace
}  // namespace orvane
