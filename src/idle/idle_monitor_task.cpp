#include "idle/idle_monitor_task.h"

#include <nlohmann/json.hpp>

#include "bus/bus_link.h"
#include "idle/idle_monitor.h"

namespace orvane {

boost::asio::awaitable<void> runIdleMonitor(OneTimeSignal& stop, BusLink& bus, CloudLink& cloud,
                                            const ConfigStore& configStore, IdleTimings timings) {
  IdleMonitor monitor(timings);
  while (true) {
    const Config config = configStore.current();
    const bool stopped = co_await stop.waitFor(monitor.pollWait(config));
    if (stopped) co_return;
    if (!IdleMonitor::pollsBus(config)) continue;

    const Result<Envelope> reply =
        co_await bus.call("chain.list", RawJson::of(nlohmann::json::object()));
    // A call that failed counts as a busy agent, as does an error reply.
    const bool busy = !reply || agentBusy(reply->Error.has_value(), reply->Result.text());
    std::optional<JsonObject> notice =
        monitor.afterPoll(busy, Instant::now(), config.IdleThreshold);
    if (!notice) continue;
    // The outcome decides whether the notice counts as given, so this send waits for the write.
    const Status sent = co_await cloud.send(*notice);
    monitor.afterSend(sent, Instant::now());
  }
}

}  // namespace orvane
