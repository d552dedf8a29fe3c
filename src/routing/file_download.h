// "file.download": the cloud host fetches one local file, which is checked against the
// allowed directories, read a piece at a time and sent back in base64 in one "response"
// message, in as many frames as it has pieces.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud_link.h"
#include "common/async/turnstile.h"
#include "common/async/worker_thread.h"
#include "common/json/raw_json.h"
#include "files/file_download_reply.h"

namespace orvane {

// Answers one "file.download" request over the cloud link, the file read on `files`. Only a
// lost success reply is logged (WARN "file.download send failed"): the cloud host waits for
// a file it will not get. A file that cannot be read to its end once its first frame went out
// ends the connection, since the cloud host cannot be handed half a message.
//
// Answers go one at a time (`downloads`), each only once the queue toward the cloud host has
// room: an answer holds its open file and a piece or two of it until its last frame is
// written, so a host that asks for many large files and reads slowly holds one file's pieces.
boost::asio::awaitable<void> handleFileDownload(CloudLink& cloud, WorkerThread& files,
                                                Turnstile& downloads, std::string reqID,
                                                RawJson params);

}  // namespace orvane
