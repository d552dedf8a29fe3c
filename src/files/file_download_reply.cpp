#include "files/file_download_reply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/json/json_text.h"
#include "common/text/base64.h"
#include "common/text/path_text.h"
#include "files/safe_file_path.h"

namespace orvane {
namespace {

JsonObject errorReply(const std::string& reqID, const std::string& message) {
  JsonObject reply;
  reply.set("kind", "response")
      .set("request_id", reqID)
      .set("status", "error")
      .set("error", {{"message", message}});
  return reply;
}

// The "ok" answer with an empty base64, cut where the base64 goes. The members are sorted, so
// "base64" opens "result"; a quote inside any text is escaped, so the marker is found only
// where the writer put it.
std::pair<std::string, std::string> okReplyAroundBase64(const std::string& reqID,
                                                        const std::string& fileName, int64_t size) {
  JsonObject reply;
  reply.set("kind", "response")
      .set("request_id", reqID)
      .set("status", "ok")
      .set("result", {{"file_name", fileName}, {"size", size}, {"base64", ""}});
  std::string text = reply.dump();
  constexpr std::string_view kMarker = "\"result\":{\"base64\":\"";
  const size_t cut = text.find(kMarker) + kMarker.size();
  std::string tail = text.substr(cut);
  text.resize(cut);
  return {std::move(text), std::move(tail)};
}

// A piece just larger than the file as it stands, so that a small file is read to its end at
// once (and its answer made whole), and no more than `pieceBytes`; at least three bytes.
size_t firstPieceBytes(int fd, size_t pieceBytes) {
  struct stat st {};
  const size_t largest = std::max<size_t>(pieceBytes / 3 * 3, 3);
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return largest;
  const size_t justLarger = (static_cast<size_t>(st.st_size) / 3 + 1) * 3;
  return std::min(justLarger, largest);
}

}  // namespace

std::string requestedFilePath(const RawJson& params) {
  auto parsed = json::parse(params.text());
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("file_path");
  if (it == parsed->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

FileDownloadRead::FileDownloadRead(UniqueFd file, std::string path, std::string reqID,
                                   std::string fileName, size_t pieceBytes)
    : file_(std::move(file)),
      path_(std::move(path)),
      reqID_(std::move(reqID)),
      fileName_(std::move(fileName)),
      pieceBytes_(std::max<size_t>(pieceBytes / 3 * 3, 3)) {}

char* FileDownloadRead::Room::atLeast(size_t wanted) {
  if (wanted > size) {
    bytes.reset(new char[wanted]);
    size = wanted;
  }
  return bytes.get();
}

Result<std::string_view> FileDownloadRead::nextBase64(size_t bytes) {
  if (atEnd_) return std::string_view();
  // A piece is filled to its end unless the file ends first: a short read in the middle
  // would put padding into the middle of the base64.
  const size_t want = std::min(std::max<size_t>(bytes / 3 * 3, 3), pieceBytes_);
  char* in = read_.atLeast(want);
  size_t filled = 0;
  while (!atEnd_ && filled < want) {
    const ssize_t n = ::read(file_.get(), in + filled, want - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno("read", path_, errno);
    if (n == 0) atEnd_ = true;
    filled += static_cast<size_t>(n);
  }
  bytesRead_ += static_cast<int64_t>(filled);
  Room& out = encoded_[turn_];
  turn_ = 1 - turn_;
  const size_t size = base64Size(filled);
  encodeBase64To(out.atLeast(size), std::string_view(in, filled));
  if (atEnd_) {
    file_.reset(-1);  // the descriptor and the read's room go as soon as they are done with
    read_ = Room{};
  }
  return std::string_view(out.bytes.get(), size);
}

std::string FileDownloadRead::head() const {
  return okReplyAroundBase64(reqID_, fileName_, 0).first;
}

std::string FileDownloadRead::tail() const {
  return okReplyAroundBase64(reqID_, fileName_, bytesRead_).second;
}

FileDownloadStart startFileDownload(const std::string& reqID, const RawJson& params,
                                    size_t pieceBytes) {
  FileDownloadStart start;
  const std::string requested = requestedFilePath(params);
  if (requested.empty()) {
    start.refusal = errorReply(reqID, "file_path required");
    return start;
  }
  auto path = safeFilePath(requested);
  if (!path) {
    start.refusal = errorReply(reqID, path.error().text());
    return start;
  }
  auto file = openAllowedFile(*path);
  if (!file) {
    start.refusal = errorReply(reqID, file.error().text());
    return start;
  }
  const size_t firstBytes = firstPieceBytes(file->get(), pieceBytes);
  auto read = std::make_unique<FileDownloadRead>(std::move(*file), *path, reqID,
                                                 lastPathElement(requested), pieceBytes);
  auto first = read->nextBase64(firstBytes);
  if (!first) {
    start.refusal = errorReply(reqID, first.error().text());
    return start;
  }
  start.ok = true;
  start.first = read->head();
  start.first.append(*first);
  start.rest = std::move(read);
  return start;
}

FileDownloadReply fileDownloadReply(const std::string& reqID, const RawJson& params,
                                    size_t pieceBytes) {
  FileDownloadStart start = startFileDownload(reqID, params, pieceBytes);
  if (!start.ok) return {start.refusal.dump(), false};
  std::string text = std::move(start.first);
  while (!start.rest->atEnd()) {
    auto piece = start.rest->nextBase64();
    if (!piece) return {errorReply(reqID, piece.error().text()).dump(), false};
    text.append(*piece);
  }
  text += start.rest->tail();
  return {std::move(text), true};
}

}  // namespace orvane
