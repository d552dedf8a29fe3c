// Drives the connector's cloud-link coroutines on the test thread's own io_context, against a
// FakeCloudHost, with the protocol's time limits shrunk so that tests take milliseconds.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bus/byte_stream.h"
#include "bus/envelope.h"
#include "bus/stdout_writer.h"
#include "cloud/cloud_connection.h"
#include "cloud/cloud_loop.h"
#include "common/async/one_time_signal.h"
#include "common/log/logger.h"
#include "config/config.h"
#include "routing/bridge.h"
#include "support/fake_cloud_host.h"
#include "support/time_scale.h"

namespace orvane::test {

using namespace std::chrono_literals;

// Stands in for standard output: keeps every frame the connector writes to the bus.
class CapturedBus final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    data_.append(bytes);
    return {};
  }

  // The envelopes of all whole frames so far, in order.
  std::vector<Envelope> frames() const {
    std::lock_guard lock(mu_);
    std::vector<Envelope> out;
    size_t pos = 0;
    while (data_.size() - pos >= 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos);
      const size_t size = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
      if (data_.size() - pos - 4 < size) break;
      auto envelope = decodeEnvelope(std::string_view(data_).substr(pos + 4, size));
      if (envelope) {
        out.push_back(std::move(*envelope));
      } else {
        ADD_FAILURE() << "undecodable bus frame: " << envelope.error().text();
      }
      pos += 4 + size;
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

class CloudLinkTest : public ::testing::Test {
 protected:
  CloudLinkTest() {
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    });
    timings().readDeadline = 300ms;
    timings().pingPeriod = 100ms;
    timings().redialPause = 50ms;
    timings().helloWait = 100ms;
    timings().configPoll = 50ms;
    timings().handshakeLimit = 2s;
    bridge_.bus.timings.callLimit = 500ms;
  }

  ~CloudLinkTest() override {
    // Let every task of the connector end on its own. The stop ends the cloud loop only
    // between connections, and a dial that was finishing when it came still installs its
    // connection: close whatever is installed until nothing is left to run.
    stop_.raise();
    work_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!io_.stopped() && std::chrono::steady_clock::now() < deadline) {
      if (bridge_.cloud.connection()) bridge_.cloud.connection()->close(Error("test over"));
      io_.run_for(5ms);
    }
    if (!io_.stopped()) {
      ADD_FAILURE() << "connector tasks still running after the test";
      io_.stop();
    }
    log::setSink(nullptr);
    log::setSecrets({});
  }

  // A fake cloud host whose waits keep the connector running.
  FakeCloudHost& startCloudHost(FakeCloudHost::Options options = {}) {
    cloudHost_ = std::make_unique<FakeCloudHost>(options);
    cloudHost_->setPump([this] { io_.run_for(2ms); });
    return *cloudHost_;
  }
  FakeCloudHost& cloudHost() { return *cloudHost_; }

  // Starts over from the defaults, then sets the cloud host's address and token.
  void configure(const std::string& url, const std::string& token) {
    bridge_.config = ConfigStore();
    bridge_.config.update(nlohmann::json{{"host_ws_url", url}, {"host_token", token}}.dump());
  }

  // The cloud loop as the process runs it, hello already accepted.
  void startCloudLoop() {
    bridge_.helloReady.raise();
    boost::asio::co_spawn(
        io_,
        [this]() -> boost::asio::awaitable<void> {
          co_await runCloudLoop(stop_, bridge_.cloud, bridge_.helloReady);
          loopEnded_ = true;
        },
        boost::asio::detached);
  }

  // Runs the connector until `done` holds or `limit` passes; true when it held.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    return pumpUntilDeadline(done, std::chrono::steady_clock::now() + scaled(limit));
  }

  void pumpFor(std::chrono::milliseconds span) {
    pumpUntilDeadline([] { return false; }, std::chrono::steady_clock::now() + span);
  }

  bool pumpUntilDeadline(const std::function<bool()>& done,
                         std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io_.run_for(2ms);
    }
    return true;
  }

  // Runs one awaitable to its end (bounded); nullopt when it did not finish in time.
  template <class T>
  std::optional<T> runTask(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = 3s) {
    auto result = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(
        io_,
        [result, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
          T value = co_await std::move(task);
          result->emplace(std::move(value));
        },
        boost::asio::detached);
    pumpUntil([&] { return result->has_value(); }, limit);
    return *result;
  }

  // The first REQUEST frame to the bus for `method`, waiting for it.
  std::optional<Envelope> waitForBusRequest(std::string_view method,
                                            std::chrono::milliseconds limit = 3s) {
    std::optional<Envelope> found;
    pumpUntil(
        [&] {
          for (auto& frame : bus_.frames()) {
            if (frame.Kind == kind::request && frame.Method == method) {
              found = std::move(frame);
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  std::vector<std::string> logLines() const {
    std::lock_guard lock(logMu_);
    return log_;
  }
  std::string logText() const {
    std::string all;
    for (const auto& line : logLines()) all += line;
    return all;
  }
  // Lines whose message is exactly `msg`.
  std::vector<std::string> logRecords(std::string_view msg) const {
    std::string quoted = "msg=\"" + std::string(msg) + "\"";
    std::string bare = "msg=" + std::string(msg) + " ";
    std::vector<std::string> out;
    for (const auto& line : logLines()) {
      if (line.find(quoted) != std::string::npos || line.find(bare) != std::string::npos ||
          line.ends_with("msg=" + std::string(msg) + "\n"))
        out.push_back(line);
    }
    return out;
  }

  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  CloudTimings& timings() { return bridge_.cloud.timings; }

  CapturedBus bus_;
  StdoutWriter busWriter_{io_.get_executor(), bus_};
  Bridge bridge_{io_.get_executor(), busWriter_};
  OneTimeSignal stop_{io_.get_executor()};
  bool loopEnded_ = false;

 private:
  std::unique_ptr<FakeCloudHost> cloudHost_;
  mutable std::mutex logMu_;
  std::vector<std::string> log_;
};

}  // namespace orvane::test
