// An upload service on loopback for the benchmarks: it reads each multipart request as it
// arrives, without holding it, hands every part's bytes to `onPart` with the part's field name,
// and answers with an address as the real service does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

// Debian compiles libcpp-httplib with these features; the header must see the same.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

namespace bench {

class UploadService {
 public:
  using PartBytes = std::function<void(const std::string& field, std::string_view bytes)>;

  explicit UploadService(PartBytes onPart = {}) : onPart_(std::move(onPart)) {
    server_.Post("/upload", [this](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      std::string field;
      // A multipart request must be read with the multipart reader; the plain one fails.
      reader(
          [&field](const httplib::MultipartFormData& part) {
            field = part.name;
            return true;
          },
          [this, &field](const char* data, size_t size) {
            received += size;
            if (onPart_) onPart_(field, std::string_view(data, size));
            return true;
          });
      res.set_content(R"({"success":true,"cdn_url":"https://cdn.example/f"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UploadService() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  std::atomic<size_t> received{0};

 private:
  PartBytes onPart_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace bench
