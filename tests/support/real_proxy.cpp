/*
 * Runs a tinyproxy process for the life of an object and reads back what it logged. The
 * constructor writes a configuration into the temporary directory and spawns the proxy, trying up
 * to five ports until one accepts connections; the destructor ends and reaps it. `pid_` is the
 * child still to be reaped, or -1, and starting and stopping both rely on that. Log queries reread
 * the files on each call, so they show only what has been written by then.
 */
#include "support/real_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::test {
namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// A loopback port that nothing listens on at the moment.
uint16_t freePort() {
  // The port is left at 0 for bind, so the kernel picks one and getsockname tells which. Closing
  // the socket frees the port for the proxy but no longer reserves it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("real proxy: no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

RealProxy::RealProxy(Credentials required) {
  if (::access(kTinyproxy, X_OK) != 0) {
    throw std::runtime_error(std::string("real proxy: ") + kTinyproxy +
                             " is missing (scripts/install-deps.sh installs tinyproxy-bin)");
  }
  // Another process may take the port between the look and tinyproxy's bind: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A false return leaves no child running, which matters because the destructor does not run
    // when this constructor throws.
    if (startOn(freePort(), required)) return;
  }
  throw std::runtime_error("real proxy: tinyproxy did not start: " + log());
}

RealProxy::~RealProxy() {
  stop();
}

bool RealProxy::startOn(uint16_t port, const Credentials& required) {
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
  const std::string configFile = dir_.write("tinyproxy.conf", config).string();

  // `-d` keeps tinyproxy in the foreground, so `pid_` is the proxy itself and the later waitpid
  // and kill reach it.
  const char* argv[] = {kTinyproxy, "-d", "-c", configFile.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = (dir_.path() / "stdout").string();
  // Appending keeps the output of earlier attempts for the constructor's error text; stderr then
  // shares this descriptor.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned =
      ::posix_spawn(&pid_, kTinyproxy, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("real proxy: cannot start tinyproxy");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Ended: the port was taken meanwhile, maybe by whoever now answers on it.
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the pid may be given to another process, so it is forgotten before stop()
      // could signal it.
      pid_ = -1;
      return false;
    }
    if (accepts(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  return false;
}

void RealProxy::stop() {
  // Also keeps -1 from kill, where it would mean every process that may be signalled.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Zero means the child is still running. After five seconds SIGKILL, which cannot be caught,
  // lets the blocking wait finish.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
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
