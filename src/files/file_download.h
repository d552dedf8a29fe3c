// "file.download": the cloud host fetches one local file, which is checked against the
// allowed directories, read whole and sent back in base64 in the "response" message.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/raw_json.h"
#include "files/file_download_reply.h"
#include "files/worker_thread.h"

namespace orvane {

// Answers one "file.download" request over the cloud link, the file read on `files`. Only a
// lost success reply is logged (WARN "file.download send failed"): the cloud host waits for
// a file it will not get.
boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                std::string reqID, RawJson params);

}  // namespace orvane
