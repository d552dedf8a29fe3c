// The floor under relay_load's figures on this machine: the connector's layout with none of
// its work. One byte goes the way a relayed request goes at one in flight,
//
//   cloud peer --TCP--> loop --pipe--> bus --pipe--> loop --TCP--> cloud peer
//
// where the loop is one thread that waits in epoll for the cloud socket and the bus's pipe
// (non-blocking, as the connector's are) and does nothing but pass the byte on: two wake-ups
// of the loop per round trip, two loopback TCP sends and two pipe writes, no parsing, no
// WebSocket framing, no JSON. Whatever the connector does on top shows as the difference
// between the two tools' figures when run in the same minute: the p50 of a round trip and
// the loop process's CPU time per round trip.
//
//   relay_floor [round trips=20000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

void noDelay(int socket) {
  const int one = 1;
  check(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0, "TCP_NODELAY");
}

struct Pipes {
  int toConnector[2];
  int fromConnector[2];
};

// The connector's layout: the loop waits in epoll for the cloud socket and the bus's pipe
// and passes each byte on at once.
[[noreturn]] void runConnectorShape(const sockaddr_in& cloud, const Pipes& pipes) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  check(::connect(socket, reinterpret_cast<const sockaddr*>(&cloud), sizeof cloud) == 0, "connect");
  noDelay(socket);
  const int fromBus = pipes.toConnector[0];
  const int toBus = pipes.fromConnector[1];
  for (const int fd : {socket, fromBus, toBus}) {
    check(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0, "O_NONBLOCK");
  }

  const int poller = ::epoll_create1(0);
  for (const int fd : {socket, fromBus}) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    check(::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest) == 0, "epoll_ctl");
  }
  while (true) {
    epoll_event ready[4];
    const int n = ::epoll_wait(poller, ready, 4, -1);
    for (int i = 0; i < n; ++i) {
      char byte;
      if (ready[i].data.fd == socket) {
        if (::recv(socket, &byte, 1, 0) != 1) std::_Exit(0);
        if (::write(toBus, &byte, 1) != 1) std::_Exit(1);
      } else {
        if (::read(fromBus, &byte, 1) != 1) std::_Exit(0);
        if (::send(socket, &byte, 1, 0) != 1) std::_Exit(1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t trips = argc > 1 ? std::stoul(argv[1]) : 20000;
  Pipes pipes;
  check(::pipe(pipes.toConnector) == 0 && ::pipe(pipes.fromConnector) == 0, "pipe");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in cloud{};
  cloud.sin_family = AF_INET;
  cloud.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof cloud;
  check(::bind(listener, reinterpret_cast<sockaddr*>(&cloud), sizeof cloud) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&cloud), &length) == 0,
        "listen");

  const pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) runConnectorShape(cloud, pipes);

  const int socket = ::accept(listener, nullptr, nullptr);
  check(socket >= 0, "accept");
  noDelay(socket);
  // The bus: every frame from the connector is answered at once.
  std::thread bus([&] {
    char frame;
    while (::read(pipes.fromConnector[0], &frame, 1) == 1) {
      if (::write(pipes.toConnector[1], &frame, 1) != 1) return;
    }
  });
  bus.detach();

  std::vector<double> micros;
  micros.reserve(trips);
  for (size_t i = 0; i < trips; ++i) {
    const auto start = std::chrono::steady_clock::now();
    char byte = 'c';
    check(::send(socket, &byte, 1, 0) == 1 && ::recv(socket, &byte, 1, 0) == 1, "round trip");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("relay floor, 1 in flight, no work (%zu round trips): p50 %.0f us, p99 %.0f us\n",
              trips, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  // Ending its socket ends the loop, whose CPU time is then read from its exit.
  ::close(socket);
  rusage used{};
  check(::wait4(child, nullptr, 0, &used) == child, "wait4");
  const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e6 +
                     static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  std::printf("loop CPU per round trip (user + system): %.1f us\n",
              cpu / static_cast<double>(trips));
  std::fflush(stdout);
  std::_Exit(0);
}
