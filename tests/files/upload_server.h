// A stand-in for the cloud host's upload service on loopback: it parses each multipart
// request with cpp-httplib's own parser, keeps what arrived, and answers as the test says.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Debian compiles libcpp-httplib with these features; the header must see the same.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include "devhost/peers/throwaway_authority.h"

namespace orvane::test {

struct ReceivedField {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct ReceivedUpload {
  httplib::Headers headers;
  std::vector<ReceivedField> fields;  // in the order they came
};

class UploadServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  using Responder = std::function<Answer(const ReceivedUpload&)>;

  // `keepContent` false: file bytes are counted, not kept (large uploads). With `tls`, the
  // service speaks https with the authority's server certificate.
  explicit UploadServer(Responder responder, bool keepContent = true,
                        const devhost::ThrowawayAuthority* tls = nullptr)
      : server_(tls ? std::make_unique<httplib::SSLServer>(tls->certFile().c_str(),
                                                           tls->keyFile().c_str())
                    : std::make_unique<httplib::Server>()),
        responder_(std::move(responder)),
        keepContent_(keepContent),
        scheme_(tls ? "https" : "http") {
    server_->Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
      ReceivedUpload upload;
      upload.headers = req.headers;
      if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              upload.fields.push_back({part.name, part.filename, part.content_type, {}});
              return true;
            },
            [&](const char* data, size_t size) {
              received_ += size;
              if (keepContent_) upload.fields.back().content.append(data, size);
              return true;
            });
      } else {
        reader([&](const char*, size_t size) {
          received_ += size;
          return true;
        });
      }
      const Answer answer = responder_(upload);
      {
        std::lock_guard lock(mu_);
        uploads_.push_back(std::move(upload));
      }
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("upload server: cannot bind");
    // The socket listens from bind on, so requests wait in its backlog until the thread runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server that has not begun to listen, so wait for that.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~UploadServer() {
    server_->stop();
    thread_.join();
  }
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  // At 127.0.0.1, or by name ("localhost") for a check of the certificate's name.
  std::string url(const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_) + "/upload";
  }
  int port() const { return port_; }

  std::vector<ReceivedUpload> uploads() const {
    std::lock_guard lock(mu_);
    return uploads_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  Responder responder_;
  bool keepContent_;
  std::string scheme_;
  size_t received_ = 0;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<ReceivedUpload> uploads_;
};

}  // namespace orvane::test
