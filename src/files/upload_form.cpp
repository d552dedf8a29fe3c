#include "files/upload_form.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace orvane {
namespace {

// The high half of each byte goes first and leading zeros stay, so 0x0a gives "0a" and the text is
// exactly twice `count` long.
std::string hex(const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
  return out;
}

// Inside a quoted header parameter a backslash and a quote are escaped. A line break would
// end the header and turn the rest of the name into headers of its own, so CR and LF are
// percent-encoded, as browsers do (RFC 7578, section 4.2).
std::string quotedParameter(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + '"';
}

void appendTextField(std::string& out, std::string_view boundary, std::string_view name,
                     std::string_view value) {
  // The line break before a delimiter belongs to the delimiter, not to the value ahead of it. The
  // first field has nothing ahead, so the body starts directly with the dashes.
  if (!out.empty()) out += "\r\n";
  out.append("--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=").append(quotedParameter(name));
  out.append("\r\n\r\n").append(value);
}

}  // namespace

Result<FileDigest> md5OfFile(int fd, const std::string& path) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return Error("md5: digest unavailable");
  }
  std::vector<char> piece(256 * 1024);
  FileDigest digest;
  while (true) {
    // `digest.size` is both the count so far and the next offset, so a short read simply continues
    // where it ended, and the descriptor's own position neither matters nor moves.
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), digest.size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("read", path, errno);
    }
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(n)) != 1) {
      return Error("md5: digest unavailable");
    }
    digest.size += n;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), bytes.data(), &length) != 1) {
    return Error("md5: digest unavailable");
  }
  digest.md5 = hex(bytes.data(), length);
  return digest;
}

std::string uploadObjKey(std::string_view md5, std::string_view fileName) {
  return "orvane-agent/" + std::string(md5.substr(0, 12)) + "-" + std::string(fileName);
}

std::string uploadObjPath(std::string_view md5, std::string_view fileName) {
  return "orvane-agent/" + std::string(md5.substr(0, 12)) + "/" + std::string(fileName);
}

Result<std::string> newFormBoundary() {
  // Thirty bytes become 60 digits, within the 70 characters a multipart boundary may have.
  std::array<unsigned char, 30> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Error("no random bytes for a form boundary");
  }
  return hex(random.data(), random.size());
}

UploadForm buildUploadForm(std::string boundary, std::string_view password, std::string_view objKey,
                           std::string_view objPath, std::string_view fileName) {
  UploadForm form;
  appendTextField(form.head, boundary, "password", password);
  appendTextField(form.head, boundary, "obj_key", objKey);
  appendTextField(form.head, boundary, "path", objPath);
  form.head.append("\r\n--").append(boundary).append("\r\n");
  form.head.append("Content-Disposition: form-data; name=\"file\"; filename=")
      .append(quotedParameter(fileName))
      .append("\r\nContent-Type: application/octet-stream\r\n\r\n");
  // The leading line break ends the file part without becoming part of the file.
  form.tail = "\r\n--" + boundary + "--\r\n";
  // Moved last, because the lines above still read it.
  form.boundary = std::move(boundary);
  return form;
}

}  // namespace orvane
