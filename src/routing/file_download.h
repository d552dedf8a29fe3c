// "file.download": the cloud host fetches one local file, which is checked against the
// allowed directories, read whole and sent back in base64 in the "response" message.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/raw_json.h"
#include "common/turnstile.h"
#include "files/file_download_reply.h"
#include "files/worker_thread.h"

namespace orvane {

// Answers one "file.download" request over the cloud link, the file read on `files`. Only a
// lost success reply is logged (WARN "file.download send failed"): the cloud host waits for
// a file it will not get.
//
// Each answer holds a whole file, a third larger in base64: answers are read and encoded
// one at a time (`downloads`), and only once the queue toward the cloud host has room, so
// a host that asks for many large files and reads slowly holds at most one being made.
boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params);

}  // namespace orvane
