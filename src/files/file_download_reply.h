// The answer to one "file.download" request, decided without the cloud link: the checks
// the requested path must pass, the read, and the "response" message that carries the file.
//
// A file may be larger than memory, so its answer is made a piece at a time: the message's
// text is its head, the base64 of each piece of the file in order, and its tail, which holds
// the number of bytes read. Pieces are a multiple of three bytes long, so their base64 texts
// join into the base64 of the whole file, padded only at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/files/unique_fd.h"
#include "common/json/json_object.h"
#include "common/json/raw_json.h"

namespace orvane {

// The "file_path" of the params; empty when the params do not decode, lack it or hold
// something other than a text.
std::string requestedFilePath(const RawJson& params);

// The file of an "ok" answer, open, and read from where the last piece ended.
class FileDownloadRead {
 public:
  // 3 MiB: 4 MiB of base64 on the wire per piece, large enough that a piece's write costs
  // little beside its bytes, small enough that the few pieces on their way stay far below
  // what the queue toward the cloud host may hold.
  static constexpr size_t kPieceBytes = 3 * 1024 * 1024;

  FileDownloadRead(UniqueFd file, std::string path, std::string reqID, std::string fileName,
                   size_t pieceBytes);

  // The base64 of the next piece of at most `bytes` (at most the piece size given at the
  // start); empty once the end has been read. Errors name the read, the path and the reason.
  // The text stays valid until the call after the next one, so that one piece can be sent
  // while the next is read; the room is used again for the piece after.
  Result<std::string_view> nextBase64(size_t bytes = kPieceBytes);
  bool atEnd() const { return atEnd_; }
  int64_t bytesRead() const { return bytesRead_; }

  // The message's text up to the base64, and from after it; the tail is right once the end
  // has been read.
  std::string head() const;
  std::string tail() const;

 private:
  // Room that is kept, uninitialised: filling gigabytes of fresh pages a piece at a time cost
  // as much as encoding them.
  struct Room {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    char* atLeast(size_t wanted);
  };

  UniqueFd file_;
  std::string path_;
  std::string reqID_;
  std::string fileName_;
  size_t pieceBytes_;
  Room read_;
  Room encoded_[2];
  size_t turn_ = 0;  // which of encoded_ the next piece goes to
  int64_t bytesRead_ = 0;
  bool atEnd_ = false;
};

// What a request starts: an error answer, or the head of an "ok" answer with the base64 of the
// file's first piece and the file open for the rest. A file that fits in one piece is read to
// its end, so `rest->atEnd()` tells the caller whether more follows.
struct FileDownloadStart {
  bool ok = false;
  JsonObject refusal;                      // the whole "error" answer when !ok
  std::string first;                       // head and first piece when ok
  std::unique_ptr<FileDownloadRead> rest;  // when ok
};
FileDownloadStart startFileDownload(const std::string& reqID, const RawJson& params,
                                    size_t pieceBytes = FileDownloadRead::kPieceBytes);

// The whole answer's text (without the wire's line feed), read to the end: for callers that
// hold it whole anyway.
struct FileDownloadReply {
  std::string text;
  bool ok = false;
};
FileDownloadReply fileDownloadReply(const std::string& reqID, const RawJson& params,
                                    size_t pieceBytes = FileDownloadRead::kPieceBytes);

}  // namespace orvane
