#include "devhost/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/json/json_text.h"
#include "common/time/clock.h"

namespace orvane::devhost {

Result<std::unique_ptr<Recorder>> Recorder::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::fromErrno("open", path, errno);
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    // close() may overwrite errno, so the reason fdopen failed is saved first.
    const int err = errno;
    ::close(fd);
    return Error::fromErrno("fdopen", path, err);
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Recorder>(new Recorder(file));
}

Recorder::~Recorder() {
  std::fclose(file_);
}

std::string Recorder::lineFor(const std::string& at, Link link, Direction direction,
                              const nlohmann::json& message) {
  const nlohmann::json line = {
      {"at", at},
      {"link", linkName(link)},
      {"direction", direction == Direction::toConnector ? "to_connector" : "from_connector"},
      {"message", maskSecrets(message)}};
  return json::dump(line);
}

void Recorder::write(Link link, Direction direction, const nlohmann::json& message) {
  const std::string line =
      lineFor(localTimestampMillis(std::chrono::system_clock::now()), link, direction, message);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace orvane::devhost
