// The connector's command line. An agent host starts it with no arguments, and that way of
// starting it never changes; the options are for the person who installs it.
#pragma once

#include <string>
#include <vector>

namespace orvane {

struct CommandLine {
  enum class Mode { plugin, version, help, check, misuse };
  Mode mode = Mode::plugin;
  std::string error;  // for misuse: one line saying what was wrong
};

// `args` are the arguments after the program's name.
CommandLine readCommandLine(const std::vector<std::string>& args);

std::string versionText();
// What the connector is, how it is started and configured, and where to read more.
std::string usageText();

}  // namespace orvane
