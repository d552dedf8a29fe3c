// Upload of a 100 MiB and of a 1 GiB attachment to a cpp-httplib service on loopback that
// counts and drops what it receives. Reports wall time per upload and the process's peak
// resident size (its high-water mark, reset before each size) above its resting size, also
// in copies of the file: an upload that streams the file from disk holds a few buffers
// whatever the file's size; one that read the file whole would hold a copy of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "common/log/logger.h"
#include "files/cloud_upload.h"
#include "upload_service.h"

namespace orvane {
namespace {

// Written in pieces, so that making the file costs the process no memory of its own.
std::string writeTestFile(size_t fileSize) {
  std::string path = "/tmp/orvane-upload-bench-XXXXXX";
  const int fd = ::mkstemp(path.data());
  std::string piece(1 << 20, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 % 253);
  for (size_t written = 0; written < fileSize; written += piece.size()) {
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
  }
  ::close(fd);
  return path;
}

// A line of /proc/self/status such as "VmHWM:  123456 kB", in bytes.
double statusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
  }
  return 0;
}

// getrusage's maximum never goes down, so each size's peak is read from VmHWM after setting
// it back to the current size ("5" in clear_refs, proc(5)).
void resetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Upload(benchmark::State& state) {
  const auto fileSize = static_cast<size_t>(state.range(0)) * 1024 * 1024;
  log::setSink([](std::string_view) {});
  initHttpClient();
  bench::UploadService service;
  const std::string path = writeTestFile(fileSize);
  resetPeakRss();
  const double resting = statusBytes("VmRSS:");
  for (auto _ : state) {
    auto cdnURL = uploadFileToCloud({service.url(), "bench-password", {}}, path, "big.bin");
    if (!cdnURL) state.SkipWithError(cdnURL.error().text().c_str());
  }
  const double peak = statusBytes("VmHWM:");
  const double held = peak - resting;
  state.counters["peak_rss_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["held_at_peak_MiB"] = held / (1024.0 * 1024.0);
  state.counters["file_copies_at_peak"] = held / static_cast<double>(fileSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
  std::remove(path.c_str());
  log::setSink(nullptr);
}
// The argument is the file's size in MiB.
BENCHMARK(BM_Upload)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
