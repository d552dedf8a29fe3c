#include "routing/cloud_request.h"

#include <functional>
#include <string>

#include "bus/bus_link.h"
#include "common/async/task.h"
#include "common/async/worker_thread.h"
#include "common/log/logger.h"
#include "files/inbound_upload.h"
#include "routing/file_download.h"

namespace orvane {

JsonObject cloudResponse(const std::string& reqID, const Result<Envelope>& reply) {
  JsonObject response;
  response.set("kind", "response").set("request_id", reqID);
  if (!reply) {
    const EnvelopeError failed{std::string(busCallErrorCode(reply.error())), reply.error().text()};
    response.set("status", "error").set("error", errorToJson(failed));
  } else if (reply->Error) {
    response.set("status", "error").set("error", errorToJson(*reply->Error));
  } else {
    response.set("status", "ok").setRaw("result", reply->Result);
  }
  return response;
}

namespace {

// The bus's answer goes back as the request's "response"; nothing is left to do once it is
// written, and a failure to send it is only logged.
void answerCloud(CloudLink& cloud, std::string reqID, const Result<Envelope>& reply) {
  JsonObject response = cloudResponse(reqID, reply);
  cloud.send(std::move(response), [reqID = std::move(reqID)](const Status& sent) {
    if (!sent) {
      log::warn("failed to send ws response", {{"req", reqID}, {"err", sent.error().text()}});
    }
  });
}

// While the bus answers, the request is an entry in the bus's table of calls and this
// completion: no task and no coroutine frame, which is most of what ten thousand waiting
// requests would otherwise hold.
void relayToBus(Bridge& bridge, std::string reqID, std::string method, RawJson params) {
  ++bridge.relaysWaiting;
  bridge.bus.call(std::move(method), std::move(params),
                  [&bridge, reqID = std::move(reqID)](Result<Envelope> reply) mutable {
                    --bridge.relaysWaiting;
                    answerCloud(bridge.cloud, std::move(reqID), reply);
                  });
}

// Params that take file work before the bus sees them, done on the file worker: the inline
// files of "perception.route" saved, or params that a file's text still lies in (read from a
// large message) written out. The message that lifted params hold is let go there too, rather
// than on the loop: giving back hundreds of megabytes takes the system a while.
using PrepareParams = RawJson (*)(RawJson params);

RawJson withInlineFilesSaved(RawJson params) {
  return extractUploadFiles(params);
}

RawJson writtenOut(RawJson params) {
  (void)params.text();  // made here rather than on the loop
  return params;
}

boost::asio::awaitable<void> prepareThenRelay(Bridge& bridge, CloudRequest request,
                                              PrepareParams prepare) {
  std::function<RawJson()> job = [&request, prepare] { return prepare(std::move(request.params)); };
  RawJson params = co_await bridge.fileWorker.run(std::move(job));
  relayToBus(bridge, std::move(request.reqID), std::move(request.method), std::move(params));
}

// "file.download": answered here, never by the bus.
void serveFileDownload(Bridge& bridge, CloudRequest request) {
  spawnTask(bridge.executor, "cloud request",
            handleFileDownload(bridge.cloud, bridge.fileWorker, bridge.fileDownloads,
                               std::move(request.reqID), std::move(request.params)));
}

// "perception.route": its inline files saved before the bus sees it.
void servePerceptionRoute(Bridge& bridge, CloudRequest request) {
  spawnTask(bridge.executor, "cloud request",
            prepareThenRelay(bridge, std::move(request), withInlineFilesSaved));
}

// Every other method: to the bus as it came.
void relayAsItCame(Bridge& bridge, CloudRequest request) {
  if (request.params.liftedForm() != nullptr) {
    spawnTask(bridge.executor, "cloud request",
              prepareThenRelay(bridge, std::move(request), writtenOut));
    return;
  }
  relayToBus(bridge, std::move(request.reqID), std::move(request.method),
             std::move(request.params));
}

struct CloudMethod {
  std::string_view method;
  void (*serve)(Bridge&, CloudRequest);
};

// The cloud-host methods the connector serves itself, or prepares for the bus; any other is
// relayed as it came.
constexpr CloudMethod kCloudMethods[] = {
    {"file.download", serveFileDownload},
    {"perception.route", servePerceptionRoute},
};

}  // namespace

void relayCloudRequest(Bridge& bridge, CloudRequest request) {
  for (const CloudMethod& entry : kCloudMethods) {
    if (entry.method == request.method) {
      entry.serve(bridge, std::move(request));
      return;
    }
  }
  relayAsItCame(bridge, std::move(request));
}

}  // namespace orvane
