#include "devhost/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/time/clock.h"
#include "devhost/cloud_side.h"
#include "devhost/recorder.h"
#include "devhost/secrets.h"
#include "devhost/transcript.h"
#include "devhost/upload_service.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

// A signal handler may safely write little more than a flag of this type; volatile makes the loop
// read it afresh each time.
volatile std::sig_atomic_t stopAsked = 0;

void askStop(int) {
  stopAsked = 1;
}

// A secret from the environment, or a new one.
std::string secretFrom(const char* variable, bool& made) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as not set.
  if (value != nullptr && *value != '\0') return value;
  // Only ever set to true, never cleared, so one flag can gather the answer of several calls.
  made = true;
  return randomSecret();
}

// The secrets go to a file only its owner can read, never to the terminal.
bool writeSecrets(const std::filesystem::path& path, const std::string& token,
                  const std::string& password) {
  // O_EXCL refuses a file that already exists, so the secrets cannot land in one with other
  // permissions or another owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string text =
      "CONNECTOR_HOST_TOKEN=" + token + "\nCONNECTOR_UPLOAD_PASSWORD=" + password + "\n";
  // A short write counts as failure too, since the file would lack part of a secret.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// "METHOD {json params}", "ping" or "drop", typed by the developer.
void runCommand(const std::string& line, CloudSide& cloud, Transcript& transcript) {
  if (line.empty()) return;
  if (line == "ping") {
    cloud.send({{"kind", "ping"}, {"ts", unixSeconds()}});
    return;
  }
  if (line == "drop") {
    if (!cloud.host().drop()) transcript.note("no connection to drop");
    return;
  }
  const size_t space = line.find(' ');
  // Without a space, space is npos and substr takes the whole line, so "heartbeat" alone is sent
  // with empty params {}.
  const std::string method = line.substr(0, space);
  json params = json::object();
  if (space != std::string::npos) {
    // With exceptions off, bad JSON comes back as a discarded value; a typing mistake costs a
    // note, not the process.
    params = json::parse(line.substr(space + 1), nullptr, false);
    if (params.is_discarded()) {
      transcript.note("not sent: the params are not JSON");
      return;
    }
  }
  if (!cloud.request(method, params)) transcript.note("not sent: no connector is connected");
}

}  // namespace

int runServe(const ServeOptions& options, std::ostream& out) {
  char pattern[] = "/tmp/orvane-devhost-serve-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    out << "orvane-devhost: mkdtemp: " << std::generic_category().message(errno) << '\n';
    return 2;
  }
  const std::filesystem::path state = pattern;
  const std::filesystem::path store = options.store.empty() ? state / "uploads" : options.store;
  std::error_code ec;
  std::filesystem::create_directories(store, ec);

  bool made = false;
  const std::string token = secretFrom("CONNECTOR_HOST_TOKEN", made);
  const std::string password = secretFrom("CONNECTOR_UPLOAD_PASSWORD", made);
  const auto secretsFile = state / "secrets.env";
  // One generated secret is enough to write the file, and it then holds both, including one that
  // came from the environment. With both given, nothing is written.
  if (made && !writeSecrets(secretsFile, token, password)) {
    out << "orvane-devhost: cannot write " << secretsFile.string() << '\n';
    return 2;
  }

  Transcript transcript(out, options.colour);
  std::unique_ptr<Recorder> recorder;
  if (!options.recordPath.empty()) {
    auto opened = Recorder::open(options.recordPath);
    if (!opened) {
      out << "orvane-devhost: cannot record: " << opened.error().text() << '\n';
      return 2;
    }
    recorder = std::move(*opened);
    transcript.attach(recorder.get());
  }

  // Declared after the transcript and the recorder, the cloud host and upload service are
  // destroyed before them, so what they report to outlives them.
  CloudSide cloud({.tls = options.tls, .token = token, .port = options.port}, transcript);
  auto uploads = UploadService::start(store, password, &transcript, options.uploadPort);
  if (!uploads) {
    out << "orvane-devhost: " << uploads.error().text() << '\n';
    return 2;
  }

  out << "orvane-devhost serve: the cloud host and its upload service\n"
      << "  cloud host     " << cloud.url() << '\n'
      << "  upload_url     " << (*uploads)->url() << "   (files kept in " << store.string()
      << ")\n";
  if (options.tls) out << "  TLS CA         " << cloud.caFile() << "   (SSL_CERT_FILE)\n";
  if (made) {
    out << "  secrets        " << secretsFile.string()
        << "   (token and upload password, mode 0600)\n";
  } else {
    out << "  secrets        from CONNECTOR_HOST_TOKEN and CONNECTOR_UPLOAD_PASSWORD\n";
  }
  out << "Start the connector with CONNECTOR_HOST_WS_URL=" << cloud.url()
      << " and that CONNECTOR_HOST_TOKEN; send it upload_url and upload_password as\n"
      << "configuration. Type \"METHOD {params}\", \"ping\" or \"drop\" to act; Ctrl-C ends.\n";
  out.flush();

  std::signal(SIGINT, askStop);
  std::signal(SIGTERM, askStop);
  bool stdinOpen = true;
  std::string pending;
  while (stopAsked == 0) {
    pollfd in{0, POLLIN, 0};
    // After end of input, poll gets no descriptors and merely sleeps; a closed stdin would
    // otherwise be ready at once each time and the loop would spin. The 200 ms limit also bounds
    // how long a stop request can go unnoticed.
    const int ready = ::poll(&in, stdinOpen ? 1 : 0, 200);
    if (ready <= 0 || !stdinOpen) continue;
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    // End of input or a read error ends only the typing; the services run on, so stdin may be
    // /dev/null.
    if (n <= 0) {
      stdinOpen = false;
      continue;
    }
    pending.append(buffer, static_cast<size_t>(n));
    // One read can bring several lines or part of one: "ping\ndr" runs ping and keeps "dr" until
    // the rest arrives.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      runCommand(pending.substr(0, end), cloud, transcript);
      pending.erase(0, end + 1);
    }
  }
  out << "orvane-devhost serve: stopped\n";
  // The secrets file has to go before the state folder can be removed.
  if (made) std::filesystem::remove(secretsFile, ec);
  // The folder stays while it holds uploads; remove() leaves a directory that is not empty.
  std::filesystem::remove(state / "uploads", ec);
  std::filesystem::remove(state, ec);
  return 0;
}

}  // namespace orvane::devhost
