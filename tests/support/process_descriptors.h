// What the kernel says of a child process's descriptors and CPU time, and its descriptor limit
// changed from outside while it runs (prlimit), for end-to-end tests at the machine's limits.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

// The numbers of the descriptors the process holds, in order; empty when it cannot be read.
inline std::vector<int> heldDescriptors(pid_t pid) {
  std::vector<int> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return fds;
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') fds.push_back(std::atoi(entry->d_name));
  }
  ::closedir(stream);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The descriptor limit under which a process holding `held` (in order) has exactly `spare`
// numbers free: a new descriptor takes the lowest free number, and only numbers below the
// limit are given. What it holds above the limit (inherited from its parent, say) stays.
inline rlim_t limitLeavingFree(const std::vector<int>& held, int spare) {
  int number = 0;
  for (size_t next = 0;; ++number) {
    if (next < held.size() && held[next] == number) {
      ++next;
    } else if (spare-- == 0) {
      return static_cast<rlim_t>(number);
    }
  }
}

// The descriptor of the process's TCP connection (IPv4) to 127.0.0.1:`port`; -1 when none.
inline int descriptorConnectedTo(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream table(proc + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::string inode;
  char remote[16] = {};
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeouts;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeouts;
    if (peer == remote && state == "01") fields >> inode;  // 01: established
  }
  if (inode.empty()) return -1;
  const std::string wanted = "socket:[" + inode + "]";
  for (int fd : heldDescriptors(pid)) {
    char target[64] = {};
    const std::string link = proc + "/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && wanted == target) return fd;
  }
  return -1;
}

// The process's timers on the boot clock (CLOCK_BOOTTIME, clockid 7 in fdinfo): each cloud
// connection keeps its time on one, where the loop's own timer is on the monotonic clock.
inline std::vector<int> bootClockTimers(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<int> timers;
  for (int fd : heldDescriptors(pid)) {
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("clockid:", 0) == 0 && std::atoi(line.c_str() + 8) == 7) timers.push_back(fd);
    }
  }
  return timers;
}

// Sets the soft RLIMIT_NOFILE of `pid` to `soft` (the hard limit stays, so it can be raised
// again without privilege); false when the kernel refuses.
inline bool setDescriptorLimit(pid_t pid, rlim_t soft) {
  rlimit current{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &current) != 0) return false;
  current.rlim_cur = soft;
  return ::prlimit(pid, RLIMIT_NOFILE, &current, nullptr) == 0;
}

// The soft RLIMIT_NOFILE of `pid`; 0 when it cannot be read.
inline rlim_t descriptorLimit(pid_t pid) {
  rlimit current{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &current) != 0) return 0;
  return current.rlim_cur;
}

// The CPU time the process has used so far, every thread's, user and system.
inline std::chrono::milliseconds cpuTimeUsed(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name, in parentheses, may hold blanks: the fields are counted after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long ticks = 0;
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::atoll(field.c_str());
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace orvane::test
