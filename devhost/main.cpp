// orvane-devhost: plays both peers of the connector for developers and newcomers.
//
//   orvane-devhost demo  [--connector PATH] [--plain] [--skip-idle] [--log] [--record FILE]
//                        [--no-colour]
//   orvane-devhost serve [--port N] [--upload-port N] [--tls] [--store DIR] [--record FILE]
//                        [--no-colour]
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/demo.h"
#include "devhost/serve.h"

namespace {

using namespace orvane::devhost;

// Printed on stderr after a usage error and on stdout by the help commands. An option added to the
// parsing loops of demo or serve needs its line here too.
constexpr const char* kUsage =
    "usage:\n"
    "  orvane-devhost demo  [--connector PATH] [--plain] [--skip-idle] [--log]\n"
    "                       [--record FILE] [--no-colour]\n"
    "      a scripted tour of the connector, playing both of its peers; exit 0 when every\n"
    "      step checked out\n"
    "  orvane-devhost serve [--port N] [--upload-port N] [--tls] [--store DIR]\n"
    "                       [--record FILE] [--no-colour]\n"
    "      the cloud host and its upload service only, for a connector that a real agent\n"
    "      host starts\n";

// Colour only for a terminal, and never when NO_COLOR asks for none.
bool colourWanted(bool refused) {
  // NO_COLOR counts as soon as it is set, whatever its value. The terminal check looks at stdout
  // because that is the stream both commands write to.
  return !refused && ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// The connector built beside this program, as the build and the install lay them out.
std::filesystem::path defaultConnector() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The error_code overloads keep a failed lookup from throwing: an unreadable link or a missing
  // sibling falls through to the path compiled in below.
  if (!ec) {
    const auto sibling = self.parent_path() / "orvane-cloud-connector";
    if (std::filesystem::exists(sibling, ec)) return sibling;
  }
  return ORVANE_CONNECTOR_BINARY;
}

// Accepts decimal digits alone, so "+80" and "-1" give nullopt while "0" passes. The
// five-character limit keeps value at 99999 or less, so the sum cannot overflow; "70000" gets
// through the loop and is turned away by the 65535 check.
std::optional<uint16_t> portFrom(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Returns 2, which lets a calling script tell a bad command line from the 1 that main returns for
// an exception.
int usageError(const std::string& what) {
  std::cerr << "orvane-devhost: " << what << "\n" << kUsage;
  return 2;
}

int demo(const std::vector<std::string>& args) {
  DemoOptions options;
  options.connector = defaultConnector();
  bool noColour = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that needs a value but stands last fails its test and drops to the final else,
    // hence "incomplete". A value is taken as it stands, even when it begins with dashes.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--connector" && hasValue) {
      options.connector = args[++i];
    } else if (arg == "--record" && hasValue) {
      options.recordPath = args[++i];
    } else if (arg == "--plain") {
      options.tls = false;
    } else if (arg == "--skip-idle") {
      options.skipIdle = true;
    } else if (arg == "--log") {
      options.showLog = true;
    } else if (arg == "--no-colour" || arg == "--no-color") {
      noColour = true;
    } else {
      return usageError("demo: unknown or incomplete option " + arg);
    }
  }
  std::error_code ec;
  // A lookup that fails gives false, so a path that cannot be examined ends in the same message as
  // one that does not exist.
  if (!std::filesystem::is_regular_file(options.connector, ec)) {
    return usageError("demo: no connector at " + options.connector.string() +
                      " (give its path with --connector)");
  }
  options.colour = colourWanted(noColour);
  return runDemo(options, std::cout);
}

int serve(const std::vector<std::string>& args) {
  ServeOptions options;
  bool noColour = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if ((arg == "--port" || arg == "--upload-port") && hasValue) {
      // arg still refers to the option's name after i moves on to the value, so the message and
      // the choice of field below can both use it.
      auto port = portFrom(args[++i]);
      if (!port) return usageError("serve: " + arg + " takes a port number");
      (arg == "--port" ? options.port : options.uploadPort) = *port;
    } else if (arg == "--store" && hasValue) {
      options.store = args[++i];
    } else if (arg == "--record" && hasValue) {
      options.recordPath = args[++i];
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--no-colour" || arg == "--no-color") {
      noColour = true;
    } else {
      return usageError("serve: unknown or incomplete option " + arg);
    }
  }
  options.colour = colourWanted(noColour);
  return runServe(options, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  // A connector that has gone away must show up as a failed write, not end this program.
  std::signal(SIGPIPE, SIG_IGN);
  // With no command, argc is 1 and both iterators are argv + 1, giving an empty list; for "demo
  // --plain" the list holds just "--plain".
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  try {
    if (command == "demo") return demo(args);
    if (command == "serve") return serve(args);
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    return usageError(command.empty() ? "a command is needed" : "unknown command " + command);
  } catch (const std::exception& e) {
    std::cerr << "orvane-devhost: " << e.what() << '\n';
    return 1;
  }
}
