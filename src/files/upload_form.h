// The multipart/form-data body (RFC 7578) of one upload to the cloud host's upload service:
// the text fields "password", "obj_key" and "path", then the file part "file". The form is
// kept as the text before the file's bytes and the text after them, so the bytes themselves
// are never copied into a body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane {

struct UploadForm {
  std::string boundary;
  std::string head;  // the text fields and the file part's headers
  std::string tail;  // the end of the file part and the closing boundary

  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
  size_t size(size_t fileSize) const { return head.size() + fileSize + tail.size(); }
};

// The MD5 digest of an open file's bytes from its start to its end, read a piece at a time
// so that no file is ever held whole, and how many bytes that was. `path` only names the
// file in errors ("read <path>: <reason>").
struct FileDigest {
  std::string md5;
  int64_t size = 0;
};
Result<FileDigest> md5OfFile(int fd, const std::string& path);

// The storage key and path the service files an upload under: "orvane-agent/<H>-<name>"
// and "orvane-agent/<H>/<name>", H being the first 12 hex digits of the MD5 digest.
std::string uploadObjKey(std::string_view md5, std::string_view fileName);
std::string uploadObjPath(std::string_view md5, std::string_view fileName);

// 60 random hex digits, new for every request.
Result<std::string> newFormBoundary();

UploadForm buildUploadForm(std::string boundary, std::string_view password, std::string_view objKey,
                           std::string_view objPath, std::string_view fileName);

}  // namespace orvane
