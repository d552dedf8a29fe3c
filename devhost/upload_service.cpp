#include "devhost/upload_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

// Debian compiles libcpp-httplib with these features; the header must see the same.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/files/file_io.h"
#include "devhost/secrets.h"
#include "devhost/transcript.h"

namespace orvane::devhost {
namespace {

constexpr std::string_view kKeyPrefix = "orvane-agent/";
constexpr size_t kHashLength = 12;

// An existing regular file of the same name is emptied and overwritten, while O_NOFOLLOW makes the
// open fail if the last path element is a symbolic link.
Status writeNewFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Error::fromErrno("open", path.string(), errno);
  size_t done = 0;
  // One write may take fewer bytes than asked: if the first of 10000 takes 4096, the next starts
  // at offset 4096 with 5904 left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may change errno.
      const int err = errno;
      ::close(fd);
      return Error::fromErrno("write", path.string(), err);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return {};
}

// httplib takes a multipart body apart as it reads it, so its size is what was announced.
size_t bodySize(const httplib::Request& req) {
  const std::string length = req.get_header_value("Content-Length");
  // At most 15 digits always fit an unsigned long long, so stoull below cannot throw; a missing or
  // malformed length falls back to the size of the body as held.
  if (length.empty() || length.size() > 15 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    return req.body.size();
  }
  return static_cast<size_t>(std::stoull(length));
}

}  // namespace

// The mutex guards the upload list and the served table. The password and transcript pointer are
// set before the listening thread starts and only read afterwards, so they need no lock.
struct UploadService::Impl {
  httplib::Server server;
  std::string password;
  Transcript* transcript = nullptr;
  mutable std::mutex mu;
  std::vector<Upload> uploads;
  std::map<std::string, std::string> served;  // stored name -> its path
};

// With the key "orvane-agent/0123456789ab/x" and the file name "docs/my photo.png" the result is
// "0123456789ab-my_photo.png"; a key of another shape gives just "my_photo.png".
std::string UploadService::storedName(const std::string& objKey, const std::string& fileName) {
  std::string base = fileName;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // Both separators count, whatever the sender's platform. Trailing ones are already gone, so
  // "docs/a.txt/" yields "a.txt" and not an empty name.
  const size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  for (char& c : base) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') c = '_';
  }
  // Dots pass the replacement above, so "." and ".." must be caught here: they would name the
  // folder itself or its parent.
  if (base.empty() || base == "." || base == "..") base = "file";

  std::string hash;
  // The length test, 13 + 12 = 25 characters at least, ensures that substr yields a full
  // 12-character hash.
  if (objKey.starts_with(kKeyPrefix) && objKey.size() >= kKeyPrefix.size() + kHashLength) {
    hash = objKey.substr(kKeyPrefix.size(), kHashLength);
    for (char c : hash) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return base;
    }
    return hash + "-" + base;
  }
  return base;
}

Result<std::unique_ptr<UploadService>> UploadService::start(std::filesystem::path folder,
                                                            std::string password,
                                                            Transcript* transcript, uint16_t port) {
  // The constructor is private, so make_unique cannot be used. The object stays at one heap
  // address, which keeps the pointers captured by the handlers valid when the unique_ptr is moved.
  std::unique_ptr<UploadService> service(new UploadService());
  service->folder_ = std::move(folder);
  service->impl_ = std::make_unique<Impl>();
  Impl& impl = *service->impl_;
  impl.password = std::move(password);
  impl.transcript = transcript;
  UploadService* self = service.get();

  impl.server.Post("/upload", [self, &impl](const httplib::Request& req, httplib::Response& res) {
    const std::string fileName = req.has_file("file") ? req.get_file_value("file").filename : "";
    const std::string content = req.has_file("file") ? req.get_file_value("file").content : "";
    const std::string objKey = req.has_file("obj_key") ? req.get_file_value("obj_key").content : "";
    if (impl.transcript != nullptr) {
      // Reported before the password check, so refused uploads appear too; only the content's size
      // goes in, not the content or the password.
      impl.transcript->message(Link::upload, Direction::fromConnector,
                               {{"what", "POST " + req.path},
                                {"obj_key", objKey},
                                {"file", fileName},
                                {"bytes", content.size()}},
                               bodySize(req));
    }
    nlohmann::json answer;
    // Every POST that gets this far leaves a record, which stays unaccepted with an empty stored
    // name and address unless the write succeeds.
    Upload upload{objKey, fileName, {}, {}, content.size(), false};
    const std::string given =
        req.has_file("password") ? req.get_file_value("password").content : "";
    if (!sameSecret(given, impl.password)) {
      answer = {{"success", false}, {"msg", "wrong password"}};
    } else if (!req.has_file("file") || content.empty()) {
      // An empty file part is refused just like a missing one.
      answer = {{"success", false}, {"msg", "no file"}};
    } else {
      upload.storedAs = storedName(objKey, fileName);
      const Status written = writeNewFile(self->folder_ / upload.storedAs, content);
      if (!written) {
        answer = {{"success", false}, {"msg", written.error().text()}};
      } else {
        upload.accepted = true;
        upload.cdnUrl =
            "http://127.0.0.1:" + std::to_string(self->port_) + "/files/" + upload.storedAs;
        answer = {{"success", true}, {"cdn_url", upload.cdnUrl}};
      }
    }
    {
      std::lock_guard lock(impl.mu);
      // Registered only after a successful write. A repeated name keeps a single entry here but
      // adds another record to the list.
      if (upload.accepted) impl.served[upload.storedAs] = (self->folder_ / upload.storedAs);
      impl.uploads.push_back(upload);
    }
    const std::string body = answer.dump();
    if (impl.transcript != nullptr) {
      // A copy, because "what" is meant for the transcript's label and must not show up in the
      // answer sent to the client.
      nlohmann::json shown = answer;
      shown["what"] = "200 OK";
      impl.transcript->message(Link::upload, Direction::toConnector, shown, body.size());
    }
    res.set_content(body, "application/json");
  });

  // Only what this service stored is served: the name is looked up, never joined as a path.
  impl.server.Get(
      R"(/files/([A-Za-z0-9._-]+))", [&impl](const httplib::Request& req, httplib::Response& res) {
        // The path is copied out under the lock so that the file is read without holding it.
        std::string path;
        {
          std::lock_guard lock(impl.mu);
          auto it = impl.served.find(req.matches[1].str());
          if (it != impl.served.end()) path = it->second;
        }
        auto bytes = path.empty() ? Result<std::string>(Error("not found")) : readWholeFile(path);
        if (!bytes) {
          res.status = 404;
          return;
        }
        res.set_content(*bytes, "application/octet-stream");
      });

  // The two calls report differently: one returns the port it chose, the other only success, which
  // is mapped to the requested port or -1.
  const int bound = port == 0 ? impl.server.bind_to_any_port("127.0.0.1")
                              : (impl.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return Error("upload service: cannot listen on 127.0.0.1");
  // Set before the thread starts, since the POST handler reads it to build the file's address.
  service->port_ = static_cast<uint16_t>(bound);
  service->thread_ = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() does nothing to a server that has not begun to listen, so wait for that.
  for (int i = 0; i < 5000 && !impl.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return service;
}

UploadService::~UploadService() {
  // Stopping makes the listening call return; joining first would wait forever. The join must also
  // finish before the members go, as the handlers refer to them.
  if (impl_) impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string UploadService::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/upload";
}

// Returns a copy made under the lock, because a handler may append while the caller reads.
std::vector<UploadService::Upload> UploadService::uploads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->uploads;
}

}  // namespace orvane::devhost
