// `orvane-devhost demo`: a scripted tour of the connector. The developer host plays both of
// its peers (the agent host's bus and the cloud host with its upload service), drives every
// feature once, prints both wires as it goes, checks each step against what it expected, and
// ends with a summary. The exit status is 0 only when every check passed.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace orvane::devhost {

struct DemoOptions {
  std::filesystem::path connector;
  bool tls = true;  // wss:// with a throw-away CA; false = ws://
  bool colour = false;
  bool skipIdle = false;   // the idle notice needs the idle monitor's first 30 s poll
  bool showLog = false;    // print the connector's log at the end
  std::string recordPath;  // "" = no recording
};

int runDemo(const DemoOptions& options, std::ostream& out);

}  // namespace orvane::devhost
