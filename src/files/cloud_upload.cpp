#include "files/cloud_upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/files/unique_fd.h"
#include "common/json/json_text.h"
#include "common/log/logger.h"
#include "files/upload_form.h"
#include "net/road.h"

namespace orvane {
namespace {

// The body is the form's head, the file read from disk a piece at a time as curl asks for
// it, and the form's tail: the upload holds no copy of the file, whatever its size. The
// length was fixed by the hashing pass; a file that has grown since is sent up to that
// length, one that has shrunk ends the request, since the length is already announced.
struct BodyReader {
  BodyReader(const UploadForm& form, int fd, const std::string& path, int64_t fileSize)
      : head(form.head), tail(form.tail), fd(fd), path(&path), fileSize(fileSize) {}

  std::string_view head;
  std::string_view tail;
  int fd;
  const std::string* path;
  int64_t fileSize;
  int64_t position = 0;  // in the whole body
  std::optional<Error> failure;

  // Up to `room` bytes of the body from `position` on; nothing once it has all gone.
  Result<size_t> next(char* out, size_t room) {
    const auto headSize = static_cast<int64_t>(head.size());
    const int64_t fileEnd = headSize + fileSize;
    if (position < headSize) return copy(head.substr(position), out, room);
    if (position >= fileEnd) {
      return copy(tail.substr(std::min<size_t>(position - fileEnd, tail.size())), out, room);
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(fileEnd - position, room));
    while (true) {
      const ssize_t n = ::pread(fd, out, want, position - headSize);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return Error("read " + *path + ": the file got shorter while it was sent");
      if (errno != EINTR) return Error::fromErrno("read", *path, errno);
    }
  }

  static size_t copy(std::string_view piece, char* out, size_t room) {
    const size_t n = std::min(piece.size(), room);
    std::memcpy(out, piece.data(), n);
    return n;
  }

  size_t read(char* out, size_t room) {
    size_t written = 0;
    while (written < room) {
      auto n = next(out + written, room - written);
      if (!n) {
        failure = n.error();
        return CURL_READFUNC_ABORT;
      }
      if (*n == 0) break;
      written += *n;
      position += static_cast<int64_t>(*n);
    }
    return written;
  }

  static size_t callback(char* out, size_t size, size_t count, void* self) {
    return static_cast<BodyReader*>(self)->read(out, size * count);
  }
};

// The attachment, opened for sending. Only a regular file has an end to hash and send up
// to: /dev/zero would be read for ever, and a named pipe may never deliver (or, without
// O_NONBLOCK, not even let itself be opened), holding up every transmission behind it.
Result<UniqueFd> openRegularFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return Error::fromErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::fromErrno("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

struct AnswerBuffer {
  std::string body;
  size_t limit = 0;
  bool full = false;

  static size_t callback(char* data, size_t size, size_t count, void* self) {
    auto* answer = static_cast<AnswerBuffer*>(self);
    const size_t n = size * count;
    const size_t room = answer->limit - answer->body.size();
    answer->body.append(data, std::min(n, room));
    if (n <= room) return n;
    // Taking less than was offered ends the transfer: the rest is never read.
    answer->full = true;
    return 0;
  }
};

struct CurlHandles {
  CURL* easy = curl_easy_init();
  CURLU* url = curl_url();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  ~CurlHandles() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(easy);
    curl_url_cleanup(url);
  }
};

struct Answer {
  long status = 0;
  std::string body;
};

CURLcode installTrust(CURL*, void* sslContext, void* trust) {
  static_cast<const TrustedAuthorities*>(trust)->installIn(static_cast<SSL_CTX*>(sslContext));
  return CURLE_OK;
}

// The WebSocket's road to the service, decided before curl is asked to do anything.
Result<Road> uploadRoad(const UploadTarget& target) {
  // curl has taken the URL already; what is left to refuse is a scheme other than http(s).
  auto address = parseHttpUrl(target.url);
  if (!address) return Error::wrap("upload request", address.error());
  auto road = roadTo(*address, target.network);
  if (!road) return Error::wrap("upload request", road.error());
  return road;
}

// What curl is told of the road: the proxy only where curl speaks to it itself (a plain
// request forwarded by an HTTP proxy; a tunnel is opened on the road, before curl), and the
// road's trusted authorities, set explicitly, so that curl reads neither the proxy variables
// nor its own CA bundle and the two links cannot part ways. `road` must outlive the transfer.
Status tellCurlTheRoad(CURL* h, const Road& road, ProxyUse use) {
  // An empty proxy means none, whatever the environment says; an empty no_proxy list keeps
  // curl from reading the environment's.
  const ProxyServer* forwarding =
      road.proxy.server && use == ProxyUse::forward ? &*road.proxy.server : nullptr;
  std::string proxy;
  if (forwarding) proxy = "http://" + forwarding->hostPort();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (forwarding && forwarding->hasCredentials) {
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, forwarding->user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, forwarding->password.c_str());
  }
  if (!road.trust) return {};
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  // Only a libcurl built on OpenSSL takes the store; any other would trust its own bundle.
  if (const CURLcode rc = curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &installTrust)) {
    return Error::wrap(
        "upload request",
        Error(std::string("cannot hand curl the trusted authorities: ") + curl_easy_strerror(rc)));
  }
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &*road.trust);
  return {};
}

// The road's connection, opened by the WebSocket's road (the race, the tunnel) and handed to
// curl, which then neither resolves a name again nor dials an address or a proxy of its own:
// curl 7.88 races only across families, so a silent first address of one family would cost it
// half the exchange limit. Once curl has taken the socket, curl closes it.
struct HandedSocket {
  UniqueFd fd;
  boost::asio::ip::tcp::endpoint expected;  // where curl believes it connects

  static curl_socket_t open(void* self, curlsocktype, curl_sockaddr* address) {
    // Any further socket curl asks for (a second address, a reconnection), or one for another
    // address than the one it was pinned to, would be a dial of its own: refused.
    auto* handed = static_cast<HandedSocket*>(self);
    boost::asio::ip::tcp::endpoint wanted;
    if (address->addrlen > wanted.capacity()) return CURL_SOCKET_BAD;
    std::memcpy(wanted.data(), &address->addr, address->addrlen);
    wanted.resize(address->addrlen);
    if (!handed->fd.ok() || wanted != handed->expected) return CURL_SOCKET_BAD;
    return handed->fd.release();
  }
  static int alreadyConnected(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
  }
};

// Opens the road within `limit` and tells curl to use that connection for the host it would
// connect to (the proxy it forwards through, else the service): `resolve` pins that name to
// the address the road took. Both must outlive the transfer.
Status handCurlTheRoad(CURL* h, const Road& road, ProxyUse use, std::chrono::milliseconds limit,
                       HandedSocket& handed, curl_slist*& resolve) {
  auto opened = openRoadOffLoop(road, use, limit);
  if (!opened) return Error::wrap("upload request", opened.error());
  const bool toProxy = road.proxy.server && use == ProxyUse::forward;
  const std::string& host = toProxy ? road.proxy.server->host : road.target.host;
  const std::string& port = toProxy ? road.proxy.server->port : road.target.port;
  boost::system::error_code notALiteral;
  const auto literal = boost::asio::ip::make_address(host, notALiteral);
  const auto address = notALiteral ? opened->endpoint.address() : literal;
  handed.fd = std::move(opened->fd);
  unsigned short portNumber = 0;
  std::from_chars(port.data(), port.data() + port.size(), portNumber);
  handed.expected = {address, portNumber};
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &HandedSocket::open);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &handed);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &HandedSocket::alreadyConnected);
  // An IP literal is never looked up; a name is, unless pinned (IPv6 in brackets).
  if (notALiteral) {
    // Appended rather than concatenated: GCC 12 warns falsely of `literal + string` at -O3.
    std::string entry = host;
    entry.append(":").append(port).append(":");
    if (address.is_v6()) {
      entry.append("[").append(address.to_string()).append("]");
    } else {
      entry.append(address.to_string());
    }
    resolve = curl_slist_append(resolve, entry.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  }
  return {};
}

Result<Answer> post(const UploadTarget& target, const UploadForm& form, BodyReader& reader,
                    const UploadLimits& limits) {
  CurlHandles curl;
  if (curl.easy == nullptr || curl.url == nullptr) {
    return Error::wrap("upload request", Error("cannot create an HTTP client"));
  }
  if (const CURLUcode rc = curl_url_set(curl.url, CURLUPART_URL, target.url.c_str(), 0)) {
    return Error::wrap("new request", Error(curl_url_strerror(rc)));
  }
  auto road = uploadRoad(target);
  if (!road) return road.error();
  const ProxyUse use = httpClientUse(*road);
  if (Status told = tellCurlTheRoad(curl.easy, *road, use); !told) return told.error();
  // The road spends part of the exchange limit; curl has what is left.
  const auto started = std::chrono::steady_clock::now();
  HandedSocket handed;
  if (Status handedOver =
          handCurlTheRoad(curl.easy, *road, use, limits.exchange, handed, curl.resolve);
      !handedOver) {
    return handedOver.error();
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const auto remaining = std::max(limits.exchange - spent, std::chrono::milliseconds(1));
  curl.headers = curl_slist_append(curl.headers, ("Content-Type: " + form.contentType()).c_str());
  // Without this curl asks for "100-continue" on a large body and stalls a second on a
  // service that does not answer it.
  curl.headers = curl_slist_append(curl.headers, "Expect:");

  AnswerBuffer answer;
  answer.limit = limits.answerBytes;
  char curlError[CURL_ERROR_SIZE] = {};

  CURL* h = curl.easy;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, curl.url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(form.size(static_cast<size_t>(reader.fileSize))));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &BodyReader::callback);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerBuffer::callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);

  const CURLcode rc = curl_easy_perform(h);
  if (reader.failure) return Error::wrap("read file", *reader.failure);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && answer.full)) {
    const char* text = curlError[0] != '\0' ? curlError : curl_easy_strerror(rc);
    return Error::wrap("upload request", Error(text));
  }
  Answer result;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(answer.body);
  return result;
}

// The answer's members that must have their type when present (null counts as absent):
// the first one that does not, described; empty when all do.
std::string wrongMemberType(const nlohmann::json& answer) {
  struct Expected {
    const char* key;
    bool (nlohmann::json::*isType)() const noexcept;
    const char* description;
  };
  static constexpr Expected kExpected[] = {
      {"success", &nlohmann::json::is_boolean, "\"success\" is not a boolean"},
      {"cdn_url", &nlohmann::json::is_string, "\"cdn_url\" is not a text"},
      {"msg", &nlohmann::json::is_string, "\"msg\" is not a text"},
  };
  for (const Expected& expected : kExpected) {
    auto it = answer.find(expected.key);
    if (it != answer.end() && !it->is_null() && !((*it).*expected.isType)()) {
      return expected.description;
    }
  }
  return {};
}

Result<std::string> cdnURLOf(const Answer& answer) {
  auto parsed = json::parse(answer.body);
  if (!parsed) return Error::wrap("parse upload response", parsed.error());
  if (parsed->is_null()) *parsed = nlohmann::json::object();
  if (!parsed->is_object()) {
    return Error::wrap("parse upload response", Error("the answer is not a JSON object"));
  }
  if (std::string wrong = wrongMemberType(*parsed); !wrong.empty()) {
    return Error::wrap("parse upload response", Error(std::move(wrong)));
  }
  const auto text = [&](const char* key) {
    auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (parsed->value("success", nlohmann::json(false)) != true) {
    return Error("upload not success: " + text("msg"));
  }
  std::string cdnURL = text("cdn_url");
  if (cdnURL.empty()) return Error("cdn_url empty in upload response");
  return cdnURL;
}

}  // namespace

void initHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> uploadFileToCloud(const UploadTarget& target, const std::string& filePath,
                                      const std::string& fileName, const UploadLimits& limits) {
  if (target.url.empty() || target.password.empty()) {
    return Error("upload_url/upload_password not configured");
  }
  auto file = openRegularFile(filePath);
  if (!file) return Error::wrap("read file", file.error());
  auto digest = md5OfFile(file->get(), filePath);
  if (!digest) return Error::wrap("read file", digest.error());
  if (digest->size == 0) return Error("file is empty");
  const std::string& md5 = digest->md5;

  auto boundary = newFormBoundary();
  if (!boundary) return Error::wrap("create form file", boundary.error());
  const UploadForm form =
      buildUploadForm(std::move(*boundary), target.password, uploadObjKey(md5, fileName),
                      uploadObjPath(md5, fileName), fileName);

  initHttpClient();
  BodyReader body(form, file->get(), filePath, digest->size);
  auto answer = post(target, form, body, limits);
  if (!answer) return answer.error();
  if (answer->status != 200) {
    return Error("upload failed: HTTP " + std::to_string(answer->status) + ": " + answer->body);
  }
  auto cdnURL = cdnURLOf(*answer);
  if (!cdnURL) return cdnURL.error();

  log::info("file uploaded to host",
            {{"file", fileName}, {"size", digest->size}, {"cdn_url", *cdnURL}});
  return cdnURL;
}

}  // namespace orvane
