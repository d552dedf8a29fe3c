#include "command_line.h"

#include <filesystem>

#include "common/version.h"

namespace orvane {
namespace {

// Printable ASCII as it is, anything else as \xNN: the argument goes back to a terminal.
std::string printable(const std::string& arg) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : arg) {
    // The backslash is escaped too, so that each \x in the result stands for one real byte: a
    // typed backslash comes out as \x5c, an escape character as \x1b.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      // High four bits first, then the low four. `c` is unsigned, so bytes from 0x80 up give an
      // index of 8 to 15 here and not a negative one.
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
    }
  }
  return text;
}

// The README installed beside the binary (bin/ and share/doc/ under one prefix), when there.
std::string readmePath() {
  // The calls that take `ec` report failure through it instead of throwing, so a missing /proc or
  // an unreadable directory ends in the fallback text and the help still prints.
  std::error_code ec;
  const auto binary = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // The first parent_path drops the binary's name, the second its directory: /usr/bin/x leads to
    // /usr/share/doc and so on, wherever the prefix is.
    const auto readme =
        binary.parent_path().parent_path() / "share/doc/orvane-cloud-connector/README.md";
    if (std::filesystem::exists(readme, ec)) return readme.string();
  }
  // Worded to follow "More: " in the help, as a path would.
  return "README.md of the sources (installed as share/doc/orvane-cloud-connector/README.md)";
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args) {
  // The defaults of CommandLine are the plugin mode and no error.
  if (args.empty()) return {};
  // Checked before any argument is read, so two valid options together are a misuse as well.
  if (args.size() > 1) {
    return {CommandLine::Mode::misuse,
            "takes one option at most, got " + std::to_string(args.size()) + " arguments"};
  }
  const std::string& arg = args.front();
  if (arg == "--version") return {CommandLine::Mode::version, {}};
  if (arg == "--help") return {CommandLine::Mode::help, {}};
  if (arg == "--check") return {CommandLine::Mode::check, {}};
  // Options match by their exact spelling; an empty argument also lands here and is shown as "".
  return {CommandLine::Mode::misuse, "unknown argument \"" + printable(arg) + "\""};
}

std::string versionText() {
  return "orvane-cloud-connector " + std::string(kVersion) + "\n";
}

std::string usageText() {
  return "orvane-cloud-connector " + std::string(kVersion) +
         ": joins a local agent host to its cloud service.\n"
         "\n"
         "An agent host starts it as a plugin, with no arguments: frames of its plugin bus go\n"
         "in on standard input and out on standard output, the log goes to standard error.\n"
         "It dials the cloud host over one WebSocket, relays requests both ways and keeps the\n"
         "link up until standard input closes (or SIGTERM).\n"
         "\n"
         "Usage:\n"
         "  orvane-cloud-connector            run as the agent host's plugin\n"
         "  orvane-cloud-connector --check    dial the cloud host once and report each step\n"
         "  orvane-cloud-connector --version  print the version\n"
         "  orvane-cloud-connector --help     print this text\n"
         "\n"
         "Environment:\n"
         "  CONNECTOR_HOST_WS_URL         the cloud host's WebSocket URL (ws:// or wss://)\n"
         "  CONNECTOR_HOST_TOKEN          the token presented to the cloud host\n"
         "  SSL_CERT_FILE, SSL_CERT_DIR   trusted CA certificates, if not the system's\n"
         "  https_proxy, http_proxy, all_proxy, no_proxy (and upper case but HTTP_PROXY)\n"
         "                                the proxy of both links (HTTP or SOCKS5), as curl\n"
         "                                reads them\n"
         "\n"
         "Configuration keys, sent by the agent host over the bus or read from config.json in\n"
         "the working directory when the bus asks the connector to load:\n"
         "  host_ws_url, host_token       in place of the two variables above\n"
         "  idle_threshold_seconds        idle time before the cloud host is told (300)\n"
         "  check_interval_seconds        how often the agent's idleness is polled (30)\n"
         "  upload_url, upload_password   the cloud host's upload service\n"
         "  proxy_url                     http://, socks5:// or socks5h://[user:password@]host\n"
         "                                [:port] for both links, or \"direct\"; empty: the\n"
         "                                proxy variables decide\n"
         "  ca_file                       a PEM bundle trusted by both links beside the others\n"
         "--check reads the environment and config.json, not what the bus would send.\n"
         "\n"
         "More: " +
         readmePath() + "\n";
}

}  // namespace orvane
