#include "common/async/task.h"

#include <cstdlib>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "common/log/logger.h"

namespace orvane {
namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void spawnTask(boost::asio::any_io_executor executor, std::string_view name,
               boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(executor, std::move(task),
                        [name = std::string(name)](const std::exception_ptr& failure) {
                          if (!failure) return;
                          log::error("task failed", {{"task", name}, {"err", describe(failure)}});
                          std::_Exit(EXIT_FAILURE);
                        });
}

}  // namespace orvane
