#include "common/links/link_error.h"

#include <string>

namespace orvane {
namespace {

class LinkCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "link"; }
  std::string message(int value) const override {
    switch (static_cast<LinkErrc>(value)) {
      case LinkErrc::notConnected:
        return "not connected";
      case LinkErrc::closed:
        return "connection closed";
      case LinkErrc::writeLimit:
        return "write timed out";
      case LinkErrc::readLimit:
        return "read deadline exceeded";
      case LinkErrc::callLimit:
        return "call timed out";
      case LinkErrc::tooLarge:
        return "message too large";
      case LinkErrc::writeFailed:
        return "write failed";
      case LinkErrc::dialLimit:
        return "dial timed out";
    }
    return "link error";
  }
};

// "30s", or "100ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  if (limit % seconds(1) == limit.zero()) {
    return std::to_string(duration_cast<seconds>(limit).count()) + "s";
  }
  return std::to_string(duration_cast<milliseconds>(limit).count()) + "ms";
}

}  // namespace

const std::error_category& linkCategory() {
  static const LinkCategory category;
  return category;
}

std::error_code make_error_code(LinkErrc errc) {
  return {static_cast<int>(errc), linkCategory()};
}

bool isLinkError(const Error& error, LinkErrc errc) {
  return error.code() == errc;
}

Error notConnectedError() {
  return Error("ws not connected", LinkErrc::notConnected);
}

Error connectionClosedError(const Error& why) {
  // A sender hears that the connection closed, whatever closed it; why stays attached.
  return Error::wrap("ws connection closed", why, LinkErrc::closed);
}

Error writeLimitError() {
  return Error("ws write timed out", LinkErrc::writeLimit);
}

Error readLimitError() {
  return Error("read deadline exceeded", LinkErrc::readLimit);
}

Error busCallLimitError() {
  return Error("pluginbus call timed out", LinkErrc::callLimit);
}

Error cloudCallLimitError(std::chrono::steady_clock::duration limit) {
  return Error("kb request timed out (" + limitText(limit) + ")", LinkErrc::callLimit);
}

Error messageTooLargeError(size_t limit) {
  return Error("ws message larger than " + std::to_string(limit) + " bytes", LinkErrc::tooLarge);
}

Error writeFailedError(const Error& cause) {
  return Error(cause.text(), LinkErrc::writeFailed);
}

Error dialLimitError() {
  return Error("dial timed out", LinkErrc::dialLimit);
}

}  // namespace orvane
