#include "kb/kb_call.h"

#include <memory>
#include <string>

#include "cloud/send_ws.h"
#include "kb/kb_request.h"
#include "kb/tool_result.h"

namespace orvane {
namespace {

// The waiting entry leaves the table on every way out of the call, an exception included.
class PendingEntry {
 public:
  PendingEntry(CloudLink& cloud, std::string id)
      : cloud_(cloud), id_(std::move(id)), box_(cloud.cloudPending.add(id_)) {}
  ~PendingEntry() { cloud_.cloudPending.remove(id_, box_); }
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;

  const std::string& id() const { return id_; }
  OneShot<nlohmann::json>& mailbox() { return *box_; }

 private:
  CloudLink& cloud_;
  std::string id_;
  std::shared_ptr<OneShot<nlohmann::json>> box_;
};

}  // namespace

boost::asio::awaitable<nlohmann::json> callCloudKB(CloudLink& cloud, std::string_view method,
                                                   const std::optional<nlohmann::json>& args,
                                                   std::chrono::steady_clock::duration limit) {
  // Filed before the send, so that a response that comes back at once finds its mailbox.
  PendingEntry entry(cloud, cloud.ids.next("kb-"));
  const Status sent = co_await sendWS(cloud, kbRequestMessage(entry.id(), method, args));
  if (!sent) co_return cloudNotConnectedFailure(sent.error());
  std::optional<nlohmann::json> response = co_await entry.mailbox().take(limit);
  if (!response) co_return kbTimedOutFailure();
  co_return toolResultFromResponse(*response);
}

}  // namespace orvane
