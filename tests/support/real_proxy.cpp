#include "support/real_proxy.h"

#include <fstream>
#include <sstream>

namespace orvane::test {

RealProxy::RealProxy(Credentials required)
    : process_(
          "/usr/bin/tinyproxy",
          [this, required](uint16_t port) { return configuredFor(port, required); },
          dir_.path() / "stdout", "scripts/install-deps.sh installs tinyproxy-bin") {}

std::vector<std::string> RealProxy::configuredFor(uint16_t port,
                                                  const Credentials& required) const {
  const std::string logFile = (dir_.path() / "log").string();
  std::string config = "Port " + std::to_string(port) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 30\n"
                       "MaxClients 50\n"
                       "LogLevel Connect\n"
                       "LogFile \"" +
                       logFile + "\"\nDisableViaHeader Yes\n";
  if (!required.user.empty()) {
    config += "BasicAuth " + required.user + " " + required.password + "\n";
  }
  return {"-d", "-c", dir_.write("tinyproxy.conf", config).string()};
}

std::string RealProxy::url(const std::string& user, const std::string& password) const {
  std::string text = "http://";
  // Without a user the password is dropped too.
  if (!user.empty()) text += user + ":" + password + "@";
  return text + hostPort();
}

std::string RealProxy::log() const {
  std::string all;
  for (const char* name : {"log", "stdout"}) {
    std::ifstream in(dir_.path() / name);
    std::stringstream text;
    // A file that does not exist adds nothing, and a new stream for each name keeps that failure
    // from affecting the next.
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

size_t RealProxy::requestsFor(const std::string& start) const {
  std::istringstream lines(log());
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("): ");
    if (line.find("Request (file descriptor") != std::string::npos && at != std::string::npos &&
        line.compare(at + 3, start.size(), start) == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace orvane::test
