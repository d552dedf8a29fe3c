#include "net/dial_guard.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async/as_tuple.h"
#include "common/async/task.h"
#include "common/links/link_error.h"

namespace orvane {

namespace asio = boost::asio;

struct DialGuard::Watch {
  explicit Watch(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  StopStep stopStep;
  bool finished = false;
  std::string giveUpReason;
  bool timedOut = false;  // given up at the deadline, not by an abort
};

namespace {

asio::awaitable<void> watchDial(std::shared_ptr<DialGuard::Watch> watch, OneTimeSignal& abort) {
  using namespace asio::experimental::awaitable_operators;
  const auto first = co_await (abort.wait() || watch->timer.async_wait(asTuple));
  if (watch->finished) co_return;
  watch->timedOut = first.index() != 0;
  watch->giveUpReason = watch->timedOut ? dialLimitError().text() : "dial aborted";
  if (watch->stopStep) watch->stopStep(watch->giveUpReason);
}

}  // namespace

DialGuard::DialGuard(asio::any_io_executor executor, std::chrono::steady_clock::duration limit,
                     OneTimeSignal& abort)
    : watch_(std::make_shared<Watch>(executor)) {
  watch_->timer.expires_after(limit);
  spawnTask(executor, "dial watch", watchDial(watch_, abort));
}

DialGuard::~DialGuard() {
  watch_->finished = true;
  watch_->timer.cancel();
}

DialGuard::Step::Step(Watch& watch, StopStep stop) : watch_(watch) {
  watch_.stopStep = std::move(stop);
  if (!watch_.giveUpReason.empty()) watch_.stopStep(watch_.giveUpReason);
}

DialGuard::Step::~Step() {
  watch_.stopStep = nullptr;
}

bool DialGuard::gaveUp() const {
  return !watch_->giveUpReason.empty();
}

Error DialGuard::failed(Error error) const {
  if (!gaveUp()) return error;
  return watch_->timedOut ? dialLimitError() : Error(watch_->giveUpReason);
}

}  // namespace orvane
