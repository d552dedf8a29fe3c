// Every long-running or per-request coroutine is started here, so that none can die
// silently: an exception that escapes a task is logged with the task's name and ends the
// process with a failure status (a dead cloud link that looks alive is worse than a restart).
#pragma once

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane {

void spawnTask(boost::asio::any_io_executor executor, std::string_view name,
               boost::asio::awaitable<void> task);

}  // namespace orvane
