// The cloud host's upload service as the developer host plays it: an HTTP server on
// 127.0.0.1 that takes the connector's multipart POST on /upload, checks the "password"
// field, keeps the "file" part in a folder of its own and answers {"success": true,
// "cdn_url": ...}. The address it gives back is served too (GET /files/<name>), so it is a
// working link. A wrong password is answered {"success": false, "msg": "wrong password"}.
//
// Runs its own thread; every upload is reported to the transcript and kept in a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace orvane::devhost {

class Transcript;

class UploadService {
 public:
  struct Upload {
    std::string objKey;    // the form's "obj_key"
    std::string fileName;  // the file part's filename
    std::string storedAs;  // the name in the folder
    std::string cdnUrl;
    size_t size = 0;
    bool accepted = false;
  };

  // Serves from `folder` (which must exist) with `password`; `port` 0 = an ephemeral one.
  static Result<std::unique_ptr<UploadService>> start(std::filesystem::path folder,
                                                      std::string password, Transcript* transcript,
                                                      uint16_t port = 0);
  ~UploadService();
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/upload", the connector's "upload_url".
  std::string url() const;
  const std::filesystem::path& folder() const { return folder_; }
  std::vector<Upload> uploads() const;

  // The name a file is kept under: the MD5 prefix the connector put in "obj_key" and the
  // last element of the file name, with anything but letters, digits, '.', '-' and '_'
  // replaced, so that no name from the wire can reach outside the folder.
  static std::string storedName(const std::string& objKey, const std::string& fileName);

  struct Impl;

 private:
  UploadService() = default;

  std::filesystem::path folder_;
  uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace orvane::devhost
