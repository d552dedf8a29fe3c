// Upload of a 100 MiB attachment to a cpp-httplib service on loopback that counts and drops
// what it receives. Reports wall time per upload and how much memory the upload held at its
// peak above the process's resting size, in copies of the file: the file read once and
// hashed is the floor, a body assembled in memory would add another.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

// Debian compiles libcpp-httplib with these features; the header must see the same.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include "common/logger.h"
#include "files/upload_to_host.h"

namespace orvane {
namespace {

constexpr size_t kFileSize = 100 * 1024 * 1024;

class DiscardingService {
 public:
  DiscardingService() {
    server_.Post("/upload", [this](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      // A multipart request must be read with the multipart reader; the plain one fails.
      reader([](const httplib::MultipartFormData&) { return true; },
             [this](const char*, size_t size) {
               received += size;
               return true;
             });
      res.set_content(R"({"success":true,"cdn_url":"https://cdn.example/f"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DiscardingService() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  std::atomic<size_t> received{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Written in pieces, so that making the file costs the process no memory of its own.
std::string writeTestFile() {
  std::string path = "/tmp/orvane-upload-bench-XXXXXX";
  const int fd = ::mkstemp(path.data());
  std::string piece(1 << 20, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 % 253);
  for (size_t written = 0; written < kFileSize; written += piece.size()) {
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
  }
  ::close(fd);
  return path;
}

double peakRssBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

double currentRssBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_Upload100MiB(benchmark::State& state) {
  log::setSink([](std::string_view) {});
  initHttpClient();
  DiscardingService service;
  const std::string path = writeTestFile();
  const double resting = currentRssBytes();
  for (auto _ : state) {
    auto cdnURL = uploadFileToHost({service.url(), "bench-password"}, path, "big.bin");
    if (!cdnURL) state.SkipWithError(cdnURL.error().text().c_str());
  }
  const double held = peakRssBytes() - resting;
  state.counters["peak_rss_MiB"] = peakRssBytes() / (1024.0 * 1024.0);
  state.counters["held_at_peak_MiB"] = held / (1024.0 * 1024.0);
  state.counters["file_copies_at_peak"] = held / static_cast<double>(kFileSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  std::remove(path.c_str());
  log::setSink(nullptr);
}
BENCHMARK(BM_Upload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
