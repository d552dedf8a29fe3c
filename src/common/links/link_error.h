// How a link to a peer fails, as one error category for both links: not connected, closed, a
// write that outlasted its limit, a peer silent past the read deadline, a call that went
// unanswered within its limit, a message too large, a write that failed, a dial that did not
// come up within the handshake limit. Each error's text is the
// one the peers and the log have always seen, built from the limit it names; its code says which
// failure it is, so that callers decide by the code, never by the text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "common/error.h"

namespace orvane {

enum class LinkErrc {
  notConnected = 1,  // no connection to write to
  closed,            // the connection ended before the message went out
  writeLimit,        // a write took longer than the write limit
  readLimit,         // nothing came from the peer within the read deadline
  callLimit,         // no answer within the call limit
  tooLarge,          // a message larger than the link takes
  writeFailed,       // the link could not be written
  dialLimit,         // the dial did not come up within the handshake limit
};

const std::error_category& linkCategory();
std::error_code make_error_code(LinkErrc errc);

// True when `error` is the link failure `errc`.
bool isLinkError(const Error& error, LinkErrc errc);

// "ws not connected"
Error notConnectedError();
// "ws connection closed: <why>", the reason the connection ended kept as its cause.
Error connectionClosedError(const Error& why);
// "ws write timed out"
Error writeLimitError();
// "read deadline exceeded"
Error readLimitError();
// "pluginbus call timed out"
Error busCallLimitError();
// "kb request timed out (30s)", with the limit as it was set ("100ms" when not whole seconds).
// The cloud host is called for knowledge-base requests only.
Error cloudCallLimitError(std::chrono::steady_clock::duration limit);
// "ws message larger than <limit> bytes"
Error messageTooLargeError(size_t limit);
// The write error's own text, under the writeFailed code.
Error writeFailedError(const Error& cause);
// "dial timed out"
Error dialLimitError();

}  // namespace orvane

template <>
struct std::is_error_code_enum<orvane::LinkErrc> : std::true_type {};
