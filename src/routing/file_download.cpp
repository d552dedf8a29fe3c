#include "routing/file_download.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/async/one_shot.h"
#include "common/async/task.h"
#include "common/log/logger.h"

namespace orvane {
namespace {

using Piece = MessagePieces::Piece;

// The pieces after the first, each read and encoded on the file worker one piece ahead of
// the writer: while one piece goes out the next is being read, and no more than those two
// are held, whatever the file's size. The message's tail goes last, as a piece of its own.
class FilePieces final : public MessagePieces, public std::enable_shared_from_this<FilePieces> {
 public:
  FilePieces(boost::asio::any_io_executor executor, WorkerThread& files,
             std::unique_ptr<FileDownloadRead> read)
      : executor_(executor), files_(files), read_(std::move(read)), ahead_(executor) {}

  void readAhead() { spawnTask(executor_, "file.download read", readPiece(shared_from_this())); }

  boost::asio::awaitable<Result<Piece>> next() override {
    if (!readAll_) {
      Result<std::string_view> base64 = co_await ahead_.take();
      if (!base64) co_return base64.error();
      readAll_ = read_->atEnd();
      if (!readAll_) readAhead();
      if (!base64->empty()) co_return Piece{*base64, false};
    }
    tail_ = read_->tail();
    tail_ += kWireEnd;
    co_return Piece{tail_, true};
  }

 private:
  static boost::asio::awaitable<void> readPiece(std::shared_ptr<FilePieces> self) {
    std::function<Result<std::string_view>()> read = [&self] { return self->read_->nextBase64(); };
    self->ahead_.offer(co_await self->files_.run(std::move(read)));
  }

  boost::asio::any_io_executor executor_;
  WorkerThread& files_;
  // Read on the worker, one piece at a time; its state is looked at on the loop only between
  // two reads.
  std::unique_ptr<FileDownloadRead> read_;
  OneShot<Result<std::string_view>> ahead_;
  bool readAll_ = false;
  std::string tail_;
};

struct Answer {
  std::optional<WireMessage> message;
  bool ok = false;
};

// The answer as it goes on the wire: whole when it is a refusal or the file fitted in one
// piece, else its first piece with the rest to follow.
Answer answerOf(FileDownloadStart start, boost::asio::any_io_executor executor,
                WorkerThread& files) {
  if (!start.ok) return {WireMessage(start.refusal), false};
  if (start.rest->atEnd()) {
    std::string whole = std::move(start.first);
    whole += start.rest->tail();
    whole += kWireEnd;
    return {WireMessage::inPieces(std::move(whole), nullptr), true};
  }
  auto rest = std::make_shared<FilePieces>(executor, files, std::move(start.rest));
  rest->readAhead();
  return {WireMessage::inPieces(std::move(start.first), std::move(rest)), true};
}

}  // namespace

boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params) {
  const Turnstile::Turn turn = co_await downloads.enter();
  // The file is opened only once its answer has room to wait in. A connection closed
  // meanwhile fails the send below.
  (void)co_await cloud.roomToSend();
  std::function<FileDownloadStart()> open = [&reqID, &params] {
    return startFileDownload(reqID, params);
  };
  FileDownloadStart start = co_await files.run(std::move(open));
  Answer answer = answerOf(std::move(start), cloud.executor, files);
  const Status sent = co_await cloud.send(std::move(*answer.message));
  if (!sent && answer.ok) log::warn("file.download send failed", {{"err", sent.error().text()}});
}

}  // namespace orvane
