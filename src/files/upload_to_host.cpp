/*
 * Sends one file to the upload service over HTTP and returns the address the service gives for it.
 * The file is read whole and hashed, the digest names the upload, and the form built around the
 * bytes is streamed by curl through a reader that holds only views. The answer is gathered in a
 * buffer with a size limit, then judged in two steps: the HTTP status first, the JSON members
 * after it. Nothing here retries a failed step.
 */
#include "files/upload_to_host.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/file_io.h"
#include "common/json_text.h"
#include "common/logger.h"
#include "files/upload_form.h"

namespace orvane {
namespace {

// The body is sent from three pieces in turn, so the file's bytes are sent from the one
// copy that was read and hashed rather than from a second copy inside a body.
struct BodyReader {
  // Views only: the form and the file's bytes must stay alive and unchanged until the transfer
  // ends.
  std::string_view pieces[3];
  size_t piece = 0;
  size_t offset = 0;

  // Fills as much of `room` as the remaining pieces allow, crossing from one to the next within a
  // call. With pieces of 5, 10 and 4 bytes and room for 8, the calls give 8, 8, 3 and then 0,
  // which curl takes as the end of the body.
  size_t read(char* out, size_t room) {
    size_t written = 0;
    while (written < room && piece < 3) {
      const std::string_view rest = pieces[piece].substr(offset);
      const size_t n = std::min(rest.size(), room - written);
      std::memcpy(out + written, rest.data(), n);
      written += n;
      offset += n;
      // An empty piece also lands here, with both sides 0, so the loop moves past it instead of
      // spinning.
      if (offset == pieces[piece].size()) {
        ++piece;
        offset = 0;
      }
    }
    return written;
  }

  static size_t callback(char* out, size_t size, size_t count, void* self) {
    return static_cast<BodyReader*>(self)->read(out, size * count);
  }
};

struct AnswerBuffer {
  std::string body;
  size_t limit = 0;
  bool full = false;

  static size_t callback(char* data, size_t size, size_t count, void* self) {
    auto* answer = static_cast<AnswerBuffer*>(self);
    const size_t n = size * count;
    // Cannot wrap below zero, because no more than the room left is ever appended. With a limit of
    // 10, 8 bytes held and 5 offered, 2 are kept and the transfer ends; an answer of exactly 10
    // passes whole.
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
  // Curl does not copy the header list or the URL handle, so both have to live until the transfer
  // is over.
  ~CurlHandles() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    curl_url_cleanup(url);
  }
};

struct Answer {
  long status = 0;
  std::string body;
};

Result<Answer> post(const UploadTarget& target, const UploadForm& form, std::string_view bytes,
                    const UploadLimits& limits) {
  CurlHandles curl;
  if (curl.easy == nullptr || curl.url == nullptr) {
    return Error::wrap("upload request", Error("cannot create an HTTP client"));
  }
  if (const CURLUcode rc = curl_url_set(curl.url, CURLUPART_URL, target.url.c_str(), 0)) {
    return Error::wrap("new request", Error(curl_url_strerror(rc)));
  }
  curl.headers = curl_slist_append(curl.headers, ("Content-Type: " + form.contentType()).c_str());
  // Without this curl asks for "100-continue" on a large body and stalls a second on a
  // service that does not answer it.
  curl.headers = curl_slist_append(curl.headers, "Expect:");

  BodyReader reader{{form.head, bytes, form.tail}};
  AnswerBuffer answer;
  answer.limit = limits.answerBytes;
  char curlError[CURL_ERROR_SIZE] = {};

  CURL* h = curl.easy;
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, curl.url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Announces the exact length, so it has to equal what the reader delivers: head, file and tail
  // together.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(form.size(bytes.size())));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &BodyReader::callback);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerBuffer::callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchange.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);

  const CURLcode rc = curl_easy_perform(h);
  // A write error with `full` set is the buffer's own cut-off. The status has arrived by then, so
  // the shortened answer goes on to the caller as a result.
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
  // A JSON null is read as an object without members, so it ends below as an upload that did not
  // succeed, with no message after the colon.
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
  // A missing "success" becomes false and a null one stays null; neither equals true, so both
  // count as failure.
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

Result<std::string> uploadFileToHost(const UploadTarget& target, const std::string& filePath,
                                     const std::string& fileName, const UploadLimits& limits) {
  if (target.url.empty() || target.password.empty()) {
    return Error("upload_url/upload_password not configured");
  }
  auto bytes = readWholeFile(filePath);
  if (!bytes) return Error::wrap("read file", bytes.error());
  if (bytes->empty()) return Error("file is empty");

  auto md5 = md5Hex(*bytes);
  if (!md5) return md5.error();
  auto boundary = newFormBoundary();
  if (!boundary) return Error::wrap("create form file", boundary.error());
  const UploadForm form =
      buildUploadForm(std::move(*boundary), target.password, uploadObjKey(*md5, fileName),
                      uploadObjPath(*md5, fileName), fileName);

  // Has to come before the first easy handle is created inside `post`.
  initHttpClient();
  auto answer = post(target, form, *bytes, limits);
  if (!answer) return answer.error();
  // Only 200 passes. A redirect ends here too, since curl is not told to follow it.
  if (answer->status != 200) {
    return Error("upload failed: HTTP " + std::to_string(answer->status) + ": " + answer->body);
  }
  auto cdnURL = cdnURLOf(*answer);
  if (!cdnURL) return cdnURL.error();

  log::info(
      "file uploaded to host",
      {{"file", fileName}, {"size", static_cast<int64_t>(bytes->size())}, {"cdn_url", *cdnURL}});
  return cdnURL;
}

}  // namespace orvane
