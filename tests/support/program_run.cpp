/*
 * Spawns a program with its two outputs on separate pipes, drains both with poll until they end or
 * time runs out, then reaps it. One deadline, set after the spawn, covers draining and reaping
 * together. Failing to make the pipes or to spawn throws, while a program killed at the deadline
 * still yields the output collected so far, without a status.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvane::test {
namespace {

void closeBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      const std::filesystem::path& workingDir, std::chrono::milliseconds timeout) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    const int saved = errno;
    closeBoth(out);
    closeBoth(err);
    throw std::system_error(saved, std::generic_category(), "pipe2");
  }

  std::vector<std::string> envStrings = devhost::childEnvironment(env);
  // The pointer arrays that posix_spawn takes end in null and point into `envStrings` and `args`,
  // which must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 gives the child copies without close-on-exec. The parent closes its own write ends after
  // the spawn, or the reads below would never see the end.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + args.front());
  }

  ProgramRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, so a finished pipe keeps its slot as -1. Any event
      // leads to a read, since a hangup can come without POLLIN.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }

  // Both pipes end when the program does; give it the rest of the time to be reaped.
  int raw = 0;
  while (true) {
    // Asked before the deadline is checked, so a program that has already exited keeps its status
    // even if draining used up the time, as when a descendant held a pipe open.
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      run.status = devhost::decodeWaitStatus(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    ::usleep(10'000);
  }
  return run;
}

}  // namespace orvane::test
