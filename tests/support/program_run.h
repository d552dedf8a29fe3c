// Runs a program to its end, as a person at a terminal would: arguments, a whole environment
// of its own, a working directory, standard input on /dev/null; what it writes to standard
// output and standard error is collected apart. For the connector's command-line options,
// which print and exit instead of speaking the plugin bus.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devhost/peers/connector_child.h"

namespace orvane::test {

struct ProgramRun {
  std::optional<devhost::ExitStatus> status;  // nullopt when it had to be killed
  std::string out;
  std::string err;
};

// `argv[0]` is the program. Nothing of this process's environment is passed on but the
// sanitizers' options. A program still running after `timeout` is killed.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      const std::filesystem::path& workingDir, std::chrono::milliseconds timeout);

}  // namespace orvane::test
