// The completion token of awaited operations that hand back their error as a value,
// `auto [ec, n] = co_await op(..., asTuple)`, instead of throwing it: failures travel as values,
// and an exception would end the task that awaited.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {

inline constexpr auto asTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace orvane
