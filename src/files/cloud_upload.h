// One attachment, one HTTP POST to the cloud host's upload service, one address back.
// The call blocks for up to a minute: it belongs on a worker thread, never on the event loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"
#include "net/network_settings.h"

namespace orvane {

// Where uploads go, the password that goes with each, and how the service is reached (the
// proxy and the trusted authorities, decided as for the WebSocket); taken from the
// configuration by the caller on the event-loop thread.
struct UploadTarget {
  std::string url;
  std::string password;
  NetworkSettings network;
};

struct UploadLimits {
  // The whole exchange: connect, send, response headers and body.
  std::chrono::milliseconds exchange = std::chrono::seconds(60);
  // More than this of the answer is never read; an answer that large is not ours to parse.
  size_t answerBytes = 1024 * 1024;
};

// Initialises libcurl once for the process. main calls it before any thread starts;
// uploadFileToCloud calls it too, which is free after the first time.
void initHttpClient();

// Uploads the file at `filePath` as `fileName` and returns the service's "cdn_url". Only a
// regular file is sent, streamed from disk (one pass to hash it, one to send it); anything
// else fails with "read file: open <path>: not a regular file" before a byte is read.
// Errors: "upload_url/upload_password not configured", "read file: ...", "file is empty",
// "new request: ...", "upload request: ...", "upload failed: HTTP <status>: <body>",
// "parse upload response: ...", "upload not success: <msg>", "cdn_url empty in upload
// response". Logs INFO "file uploaded to host" on success and nothing on failure.
Result<std::string> uploadFileToCloud(const UploadTarget& target, const std::string& filePath,
                                      const std::string& fileName, const UploadLimits& limits = {});

}  // namespace orvane
