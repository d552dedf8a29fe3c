// The floor under relay_load's latency figure on this machine: the connector's thread layout
// with none of its work. One byte goes the way a relayed request goes at one in flight,
//
//   cloud peer --TCP--> loop --condition variable--> stdout writer --pipe--> bus
//   bus --pipe--> stdin reader --eventfd--> loop --TCP--> cloud peer
//
// with every thread asleep until its turn, as they are at one request in flight: six
// wake-ups, two loopback TCP sends and four pipe or eventfd writes, no parsing, no WebSocket
// framing, no JSON. Whatever the connector does on top shows as the difference between the
// two tools' p50 when run in the same minute.
//
//   relay_floor [round trips=20000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

// The connector's layout: the loop waits in epoll for the cloud socket and the reader's
// eventfd, the writer thread for a condition variable, the reader thread in a blocking read.
[[noreturn]] void runConnectorShape(const sockaddr_in& cloud, const Pipes& pipes) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  check(::connect(socket, reinterpret_cast<const sockaddr*>(&cloud), sizeof cloud) == 0, "connect");
  noDelay(socket);
  const int arrived = ::eventfd(0, EFD_NONBLOCK);

  std::mutex mu;
  std::condition_variable queuedCv;
  int queued = 0;
  std::thread writer([&] {
    while (true) {
      std::unique_lock lock(mu);
      queuedCv.wait(lock, [&] { return queued > 0; });
      --queued;
      lock.unlock();
      const char frame = 'q';
      if (::write(pipes.fromConnector[1], &frame, 1) != 1) std::_Exit(0);
    }
  });
  std::thread reader([&] {
    char frame;
    while (::read(pipes.toConnector[0], &frame, 1) == 1) {
      const uint64_t one = 1;
      if (::write(arrived, &one, sizeof one) != sizeof one) std::_Exit(1);
    }
    std::_Exit(0);
  });

  const int poller = ::epoll_create1(0);
  for (const int fd : {socket, arrived}) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    check(::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest) == 0, "epoll_ctl");
  }
  while (true) {
    epoll_event ready[4];
    const int n = ::epoll_wait(poller, ready, 4, -1);
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == socket) {
        char request;
        if (::recv(socket, &request, 1, 0) != 1) std::_Exit(0);
        {
          std::lock_guard lock(mu);
          ++queued;
        }
        queuedCv.notify_one();
      } else {
        uint64_t count;
        if (::read(arrived, &count, sizeof count) != sizeof count) continue;
        const char response = 'r';
        if (::send(socket, &response, 1, 0) != 1) std::_Exit(1);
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
  std::fflush(stdout);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::_Exit(0);
}
